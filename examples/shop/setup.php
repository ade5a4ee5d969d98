<?php
// php setup.php: makes the order book's tables, once, before the servers take orders. The
// SQLite file of one server makes itself when a page first opens it; the database that several
// servers share (SHOP_ORDER_DSN) is made here, by a database user that may create tables.
declare(strict_types=1);
require __DIR__ . '/shop.php';

if (PHP_SAPI !== 'cli') {
    http_response_code(404);
    exit;
}
if (array_slice($argv, 1) !== []) {
    fwrite(STDERR, "usage: php setup.php\n");
    exit(2);
}
if (shared_order_book()) {
    order_book()->exec(SHARED_ORDER_SCHEMA);
    order_book()->exec(LOGIN_FAILURE_SCHEMA);
} else {
    order_book();
}
echo "order book ready\n";
