<?php
// php_host.php payment|invoke COUNT: in this one process, COUNT card payments (payment and Ack)
// through the shop's own Payment class, or COUNT calls of GetResult on one transaction.
// Prints the nanoseconds the COUNT took.
declare(strict_types=1);
require __DIR__ . '/../examples/shop/shop.php';

[$what, $count] = [$argv[1], (int)$argv[2]];
$product = ['id' => 'tea', 'name' => '제주 녹차 세트', 'price' => 12000];
$buyer = ['name' => '홍길동', 'tel' => '010-1234-5678', 'email' => 'buyer@example.com'];
$card = ['number' => '4111111111111111', 'month' => '12', 'year' => '30', 'quota' => '00'];

if ($what === 'payment') {
    $start = hrtime(true);
    for ($i = 0; $i < $count; ++$i) {
        $payment = new Payment('formpay');
        $payment->set(card_payment_fields($product, $buyer, $card));
        if ($payment->start() !== '00' || !$payment->ack()) {
            fwrite(STDERR, "payment failed: {$payment->result('resultmsg')}\n");
            exit(1);
        }
        unset($payment);
    }
} else {
    $module = new COM('ORVtx41.ORVtx41');
    $handle = $module->Initialize('');
    $module->SetField($handle, 'price', '12000');
    $start = hrtime(true);
    for ($i = 0; $i < $count; ++$i) {
        $module->GetResult($handle, 'price');
    }
}
echo hrtime(true) - $start, "\n";
