<?php
// Takes the payment form. The order is written 'pending' under the form's one-time key before
// the payment starts, so a second post of the same form (a double click, a reload, the back
// button) shows that order instead of paying again. The approval is recorded on the order and
// only then acknowledged; the order is 'paid' once the Ack succeeds. When the approval cannot
// be recorded the page lets the transaction go unacknowledged, which makes the module withdraw
// it at the gateway, and says so. A page that dies on the way leaves the order 'pending' and
// the approval to the module's recovery; reconcile.php settles the order from the journal.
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
$id = open_order($purchase['order_key'], $product, $buyer);
if ($id === null) {
    header('Location: ' . order_link(order_of_key($purchase['order_key'])), true, 303);
    exit;
}

$payment = new Payment('formpay');
$payment->set(card_payment_fields($product, $buyer, $card));
if ($payment->start() !== '00') {
    set_order_status($id, 'failed');
    failure_page(402, '결제 거절', '카드 결제가 거절되었습니다: ' . $payment->result('resultmsg'));
    exit;
}

$tid = $payment->result('tid');
try {
    record_approval($id, $tid, $payment->result('authcode'));
} catch (Throwable $e) {
    error_log("shop: order of $tid not recorded, approval withdrawn: " . $e->getMessage());
    unset($payment);
    failure_page(500, '결제 취소',
        '주문을 기록하지 못해 결제를 취소했습니다. 카드 승인은 확정되지 않았습니다. (거래번호 ' . $tid . ')');
    exit;
}

if (!$payment->ack()) {
    // The module has already cancelled the payment at the gateway.
    set_order_status($id, 'failed');
    failure_page(502, '결제 실패',
        '결제 확인에 실패하여 결제가 취소되었습니다: ' . $payment->result('resultmsg'));
    exit;
}
set_order_status($id, 'paid');
header('Location: ' . order_link(find_order($id)), true, 303);
