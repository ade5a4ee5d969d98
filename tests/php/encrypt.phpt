--TEST--
QeloEnc.Encrypt through PHP gives what the component's own code gives
--EXTENSIONS--
com
--FILE--
<?php
function reference(string $key, string $message): string {
    return trim(shell_exec(escapeshellarg(getenv("PHPT_DES_REFERENCE")) . " " .
                           escapeshellarg($key) . " " . escapeshellarg($message)));
}

$encrypt = new COM("QeloEnc.Encrypt");
$messages = ["", "1234567", "12345678", "a longer message of several blocks, 41 bytes",
             "한국어 입문서 10,000원", str_repeat("가", 300)];
$keys = ["0123456789ABCDEF", "0123456789abcdef", "133457799BBCDFF1ABCD", "0123456789ABCDE",
         "0000000000000000", "0101010101010101"];
foreach ($keys as $key) {
    $encrypt->setHashKey = $key;
    foreach ($messages as $message) {
        $got = $encrypt->DesEncrypt($message) ?? "unusable key";
        $expected = reference($key, $message);
        if ($got !== $expected) {
            echo "$key / ", substr($message, 0, 20), ": got $got, expected $expected\n";
        }
    }
    echo $key, ": ", $encrypt->DesEncrypt("x") ?? "unusable key", "\n";
}
?>
--EXPECT--
0123456789ABCDEF: AHZ3lH1tG4Y=
0123456789abcdef: AHZ3lH1tG4Y=
133457799BBCDFF1ABCD: fW6lfojWZUE=
0123456789ABCDE: unusable key
0000000000000000: unusable key
0101010101010101: unusable key
