<?php
// Cancels a paid order at the gateway and then in the order book: the merchant's, by a post
// from the order list (its CSRF token).
declare(strict_types=1);
require __DIR__ . '/shop.php';

require_merchant();
if ($_SERVER['REQUEST_METHOD'] !== 'POST' || !has_csrf_token($_POST)) {
    failure_page(403, '취소할 수 없음', '주문 목록에서 취소해 주세요.');
    exit;
}
$order = find_order((int)($_POST['id'] ?? 0));
if ($order === null || $order['status'] !== 'paid') {
    failure_page(409, '취소할 수 없음', '결제 완료 상태인 주문만 취소할 수 있습니다.');
    exit;
}
$payment = new Payment('cancel');
$payment->set(['tid' => $order['tid'], 'msg' => '구매자 요청 취소']);
if ($payment->start() !== '00') {
    failure_page(502, '취소 실패', '결제를 취소하지 못했습니다: ' . $payment->result('resultmsg'));
    exit;
}
set_order_status((int)$order['id'], 'cancelled');
header('Location: orders.php?cancelled=' . (int)$order['id'], true, 303);
