<?php
// One order, for its buyer (the secret of the link the payment page gave) or the merchant.
declare(strict_types=1);
require __DIR__ . '/shop.php';

$order = find_order((int)($_GET['id'] ?? 0));
$key = $_GET['key'] ?? '';
$allowed = $order !== null && ((is_string($key) && hash_equals($order['secret'], $key)) || merchant() !== null);
if (!$allowed) {
    // The same answer whether the order exists or not: numbers cannot be tried one by one.
    failure_page(404, '주문 없음', '찾으시는 주문이 없습니다.');
    exit;
}
$paid = $order['status'] === 'paid';
$pending = $order['status'] === 'pending';
$outcome = $paid ? '결제가 승인되었습니다. 주문해 주셔서 감사합니다.'
         : ($pending ? '결제를 처리하고 있습니다. 잠시 후 이 화면을 새로 고쳐 주세요.' : '이 주문은 결제되어 있지 않습니다.');
page_start($paid ? '결제 완료' : '주문 내역');
echo '<section class="panel notice', $paid ? '' : ' failed', '">',
     '<p id="outcome">', $outcome, '</p>',
     '<dl class="facts">',
     '<dt>주문 번호</dt><dd id="order">', (int)$order['id'], '</dd>',
     '<dt>상품</dt><dd>', h($order['goodname']), '</dd>',
     '<dt>금액</dt><dd>', won((int)$order['price']), '</dd>',
     '<dt>구매자</dt><dd>', h($order['buyername']), '</dd>',
     '<dt>거래번호 (TID)</dt><dd class="code" id="tid">', h((string)$order['tid']), '</dd>',
     '<dt>승인번호</dt><dd class="code" id="authcode">', h($order['authcode']), '</dd>',
     '</dl>',
     '<p><a class="button" href="index.php">상품 목록으로</a></p></section>';
page_end();
