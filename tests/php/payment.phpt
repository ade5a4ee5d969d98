--TEST--
ORVtx41.ORVtx41: a card payment approved and acknowledged at the test gateway, one declined
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";

// The gateway prints each exchange once it has answered it: wait for the line itself.
function gateway_saw(string $pattern): bool {
    for ($deadline = microtime(true) + 20; microtime(true) < $deadline; usleep(20000)) {
        if (preg_match($pattern, file_get_contents(getenv("PHPT_GATEWAY_LOG")))) return true;
    }
    return false;
}

function pay(COM $pay, string $price): int {
    $handle = $pay->Initialize("");
    $pay->SetActionType($handle, "formpay");
    $fields = ["mid" => MID, "pgid" => PGID, "admin" => KEY_PHRASE, "uip" => "127.0.0.1",
               "url" => "http://127.0.0.1/shop/order.php", "price" => $price,
               "currency" => "WON", "paymethod" => "Card", "goodname" => "한국어 입문서",
               "buyername" => "홍길동", "buyertel" => "010-0000-0000",
               "buyeremail" => "buyer@example.com", "cardnumber" => "4111111111111111",
               "cardexpy" => "30", "cardexpm" => "12", "cardquota" => "00",
               "quotainterest" => "0", "authentification" => "01"];
    foreach ($fields as $name => $value) {
        $pay->SetField($handle, $name, $value);
    }
    $pay->StartAction($handle);
    return $handle;
}

$pay = new COM("ORVtx41.ORVtx41");
var_dump(preg_match('/^\d+\.\d+\.\d+\.\d+$/', $pay->GetIpAddr()));

echo "-- approved and acknowledged\n";
$handle = pay($pay, "1000");
var_dump(is_int($handle), $pay->GetResult($handle, "resultcode"),
         $pay->GetResult($handle, "resultmsg"), $pay->GetResult($handle, "goodname"));
$tid = $pay->GetResult($handle, "tid");
var_dump(strlen($tid), str_starts_with($tid, PGID . MID));
var_dump($pay->Ack($handle));
$pay->Destroy($handle);
var_dump(gateway_saw("/: PayIt mid=" . MID . " tid=$tid result=00\n/"),
         gateway_saw("/: Ack( mid=\S+)? tid=$tid$/m"));
$log = file_get_contents(getenv("PHPT_PAY_DIR") . "/log/ORVformpay_" . MID . "_" . date("ymd") . ".log");
var_dump(str_contains($log, $tid));

echo "-- declined: a result, not an exception\n";
$handle = pay($pay, "9001");
var_dump($pay->GetResult($handle, "resultcode"), $pay->Ack($handle));
$pay->Destroy($handle);

echo "-- a handle of another object is not found, whatever the call\n";
$other = new COM("ORVtx41.ORVtx41");
$handle = pay($other, "1000");
$tid = $other->GetResult($handle, "tid");
var_dump($other->Ack($handle));
$other->Destroy($handle);
$other->Destroy($handle);
var_dump($other->GetResult($handle, "tid"));
?>
--EXPECT--
int(1)
-- approved and acknowledged
bool(true)
string(2) "00"
string(8) "Approved"
string(19) "한국어 입문서"
int(40)
bool(true)
string(7) "SUCCESS"
bool(true)
bool(true)
bool(true)
-- declined: a result, not an exception
string(2) "05"
string(5) "ERROR"
-- a handle of another object is not found, whatever the call
string(7) "SUCCESS"
string(0) ""
