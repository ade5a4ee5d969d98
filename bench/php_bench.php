<?php
// The PHP side of php_bench: a page's calls, run in batches on request. Reads lines
// "invoke N" or "pay N" on standard input and answers each with the nanoseconds that N calls
// took, measured around the loop only: this process's CPU time for calls, the time on the
// clock for payments (which wait for the gateway).
[$mid, $pgid, $keyPhrase] = array_slice($argv, 1);
$pay = new COM("ORVtx41.ORVtx41");

function payment(COM $pay, string $mid, string $pgid, string $keyPhrase): void {
    $handle = $pay->Initialize("");
    $pay->SetActionType($handle, "formpay");
    $fields = ["mid" => $mid, "pgid" => $pgid, "admin" => $keyPhrase, "uip" => "127.0.0.1",
               "url" => "http://127.0.0.1/shop/order.php", "price" => "1000",
               "currency" => "WON", "paymethod" => "Card", "goodname" => "한국어 입문서",
               "buyername" => "홍길동", "buyertel" => "010-0000-0000",
               "buyeremail" => "buyer@example.com", "cardnumber" => "4111111111111111",
               "cardexpy" => "30", "cardexpm" => "12", "cardquota" => "00",
               "quotainterest" => "0", "authentification" => "01"];
    foreach ($fields as $name => $value) {
        $pay->SetField($handle, $name, $value);
    }
    $pay->StartAction($handle);
    if ($pay->GetResult($handle, "resultcode") !== "00" || $pay->Ack($handle) !== "SUCCESS") {
        fwrite(STDERR, "payment failed: " . $pay->GetResult($handle, "resultmsg") . "\n");
        exit(1);
    }
    $pay->Destroy($handle);
}

function cpu_ns(): int {
    $usage = getrusage();
    return ($usage["ru_utime.tv_sec"] + $usage["ru_stime.tv_sec"]) * 1000000000 +
           ($usage["ru_utime.tv_usec"] + $usage["ru_stime.tv_usec"]) * 1000;
}

$handle = $pay->Initialize("");
echo "ready\n";
while (($line = fgets(STDIN)) !== false) {
    [$what, $count] = explode(" ", trim($line));
    $count = (int)$count;
    if ($what === "invoke") {
        $start = cpu_ns();
        for ($i = 0; $i < $count; ++$i) $pay->GetResult($handle, "resultcode");
        echo cpu_ns() - $start, "\n";
    } else {
        $start = hrtime(true);
        for ($i = 0; $i < $count; ++$i) payment($pay, $mid, $pgid, $keyPhrase);
        echo hrtime(true) - $start, "\n";
    }
}
$pay->Destroy($handle);
