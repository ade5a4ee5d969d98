<?php
// The merchant's order list.
declare(strict_types=1);
require __DIR__ . '/shop.php';

const STATUS = ['pending' => '처리 중', 'paid' => '결제 완료', 'failed' => '결제 실패', 'cancelled' => '취소됨'];

require_merchant();
page_start('주문 목록');
if (isset($_GET['cancelled'])) {
    echo '<p class="panel notice" id="message">주문 ', (int)$_GET['cancelled'], '번을 취소했습니다.</p>';
}
$orders = all_orders();
if (!$orders) {
    echo '<p>아직 주문이 없습니다.</p>';
} else {
    echo '<div class="table-wrap"><table><thead><tr><th>번호</th><th>상품</th><th>금액</th><th>구매자</th>',
         '<th>거래번호</th><th>주문 시각</th><th>상태</th><th></th></tr></thead><tbody>';
    foreach ($orders as $order) {
        $id = (int)$order['id'];
        echo '<tr id="order-', $id, '"><td class="number"><a href="order.php?id=', $id, '">', $id, '</a></td><td>', h($order['goodname']), '</td>',
             '<td class="number">', won((int)$order['price']), '</td><td>', h($order['buyername']), '</td>',
             '<td class="tid">', h((string)$order['tid']), '</td><td>', h($order['ordered']), '</td>',
             '<td class="status status-', h($order['status']), '">', h(STATUS[$order['status']]), '</td><td class="action">';
        if ($order['status'] === 'paid') {
            echo '<form method="post" action="cancel.php"><input type="hidden" name="id" value="', $id, '">',
                 '<input type="hidden" name="csrf" value="', h(csrf_token()), '">',
                 '<button class="cancel" type="submit">취소</button></form>';
        }
        echo '</td></tr>';
    }
    echo '</tbody></table></div>';
}
page_end();
