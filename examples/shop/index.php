<?php
declare(strict_types=1);
require __DIR__ . '/shop.php';

page_start('상품');
echo '<ul class="goods">';
foreach (catalog() as $id => $product) {
    echo '<li id="product-', h($id), '"><h2>', h($product['name']), '</h2><p>', h($product['about']), '</p>',
         '<p class="price">', won($product['price']), '</p>',
         '<a class="button buy" href="pay.php?product=', urlencode($id), '">구매하기</a></li>';
}
echo '</ul>';
page_end();
