<?php
// Takes the payment form: pays by card through the payment module, records the order and only
// then acknowledges the approval. When the order cannot be recorded the page lets the
// transaction go unacknowledged, which makes the module withdraw the approval at the gateway,
// and says so.
declare(strict_types=1);
require __DIR__ . '/shop.php';

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    header('Location: index.php', true, 303);
    exit;
}
$purchase = read_purchase($_POST);
if ($purchase['errors']) {
    http_response_code($purchase['product'] === null ? 404 : 422);
    page_start('결제');
    if ($purchase['product'] !== null) {
        payment_form($purchase['product'], $_POST, $purchase['errors']);
    } else {
        echo '<p class="errors">', h($purchase['errors'][0]), '</p>';
    }
    page_end();
    exit;
}

[$product, $buyer, $card] = [$purchase['product'], $purchase['buyer'], $purchase['card']];
$payment = new Payment('formpay');
$payment->set(card_payment_fields($product, $buyer, $card));

if ($payment->start() !== '00') {
    failure_page(402, '결제 거절', '카드 결제가 거절되었습니다: ' . $payment->result('resultmsg'));
    exit;
}

$tid = $payment->result('tid');
try {
    $order = record_order($product, $buyer, $tid, $payment->result('authcode'));
} catch (Throwable $e) {
    error_log("shop: order of $tid not recorded, approval withdrawn: " . $e->getMessage());
    unset($payment);
    failure_page(500, '결제 취소',
        '주문을 기록하지 못해 결제를 취소했습니다. 카드 승인은 확정되지 않았습니다. (거래번호 ' . $tid . ')');
    exit;
}

if (!$payment->ack()) {
    // The module has already cancelled the payment at the gateway.
    set_order_status($order, 'failed');
    failure_page(502, '결제 실패',
        '결제 확인에 실패하여 결제가 취소되었습니다: ' . $payment->result('resultmsg'));
    exit;
}
header("Location: order.php?id=$order", true, 303);
