<?php
// For a load balancer's health check: 200 while this server can take orders (its settings, the
// catalogue, the order book answer), 503 otherwise. It pays nothing and writes nothing.
declare(strict_types=1);
require __DIR__ . '/shop.php';

set_exception_handler(function (Throwable $e): void {
    error_log('shop: health check failed: ' . $e->getMessage());
    http_response_code(503);
    echo "unavailable\n";
});
header('Content-Type: text/plain; charset=UTF-8');
catalog();
order_book()->query('SELECT 1');
echo "ok\n";
