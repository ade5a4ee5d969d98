--TEST--
TextwellCOM.Textwell: an SMS sent to the test database, its message ID in an [out] variable
--EXTENSIONS--
com
--FILE--
<?php
// What the test database recorded for a message ID, read back in UTF-8.
function recorded(string $messageId): string {
    $psql = trim(shell_exec("ls /usr/lib/postgresql/*/bin/psql | sort -V | tail -n 1"));
    $command = "PGCLIENTENCODING=UTF8 " . escapeshellarg($psql) . " -X -A -t -h " .
        escapeshellarg(getenv("PHPT_SMS_DATABASE_DIR")) . " -p 2433 -U postgres -d SMS -c " .
        escapeshellarg("SELECT UserID || '|' || Message || '|' || Timeout FROM SMS.Calls " .
                       "WHERE MessageID = '" . addslashes($messageId) . "'");
    return trim(shell_exec($command));
}

foreach ([65001, 949] as $codePage) {
    $message = "주문하신 상품이 발송되었습니다";
    $sms = new COM("TextwellCOM.Textwell", null, $codePage);
    if ($codePage == 949) $message = iconv("UTF-8", "CP949", $message);
    var_dump($sms->OpenConnection("php-$codePage", "", "secret"));
    $id = null;
    var_dump($sms->SendMessage("0212345678", "01012345678", $message, "", 30, $id));
    var_dump((bool)preg_match('/^MSG\d+$/', $id));
    echo recorded($id), "\n";
    $sms->ShutdownConnection();
}

echo "-- a failed send is S_FALSE: no exception, no message ID; the driver's reason goes to\n";
echo "-- standard error (the web server's error log)\n";
$sms = new COM("TextwellCOM.Textwell");
$sms->OpenConnection("raise", "", "secret");
$id = "stale";
var_dump($sms->SendMessage("0212345678", "01012345678", "x", "", 30, $id), $id);
?>
--EXPECT--
NULL
NULL
bool(true)
php-65001|주문하신 상품이 발송되었습니다|30
NULL
NULL
bool(true)
php-949|주문하신 상품이 발송되었습니다|30
-- a failed send is S_FALSE: no exception, no message ID; the driver's reason goes to
-- standard error (the web server's error log)
textwellcom: CADORecordset failed: 80040e14 SQLOLEDB: SQLSTATE P0001, native error 1: ERROR: SMS test database: told to fail; Error while executing the query
NULL
string(0) ""
