<?php
// php pay_page.php ORDER_KEY PRICE: the shop's own payment page (result.php), run as the web
// server would run it for one post of the payment form, for the kill test. The shop's settings
// come from the environment.
declare(strict_types=1);

[, $orderKey, $price] = $argv;
// The test catalogue sells one item at each price the kill test asks for.
$_SERVER['REQUEST_METHOD'] = 'POST';
$_POST = ['product' => "p$price", 'order_key' => $orderKey, 'buyername' => '홍길동',
          'buyertel' => '010-1234-5678', 'buyeremail' => 'buyer@example.com',
          'cardnumber' => '4111111111111111', 'cardexpm' => '12', 'cardexpy' => '30',
          'cardquota' => '00'];
require dirname(__DIR__, 2) . '/examples/shop/result.php';
