<?php
declare(strict_types=1);
require __DIR__ . '/shop.php';

$product = product((string)($_GET['product'] ?? ''));
if ($product === null) {
    failure_page(404, '상품 없음', '찾으시는 상품이 없습니다.');
    exit;
}
page_start('결제');
payment_form($product, [], []);
page_end();
