<?php
// What every payment page of the merchant shares: the merchant's settings, which the web
// server passes (SetEnv in the site's configuration, so that the key phrase stays out of the
// pages), and the fields every transaction carries.
declare(strict_types=1);

function setting(string $name): string
{
    $value = getenv($name);
    if ($value === false || $value === '') refuse(500, "the web server does not set $name");
    return $value;
}

// Ends the page with the HTTP status and a result that says why.
function refuse(int $status, string $message): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=UTF-8');
    exit("resultcode=01\nresultmsg=$message\n");
}

// A field of the posted form; empty when absent or not text (a field posted as name[]).
function posted(string $name, string $default = ''): string
{
    $value = $_POST[$name] ?? $default;
    return is_string($value) ? $value : '';
}

// What the merchant sells, by the goodid a form posts. The price of a payment is the
// merchant's: a form's price or goodname is never read.
const GOODS = [
    'book' => ['name' => 'book', 'price' => 1000],
    'tea' => ['name' => 'tea', 'price' => 5500],
];

// A new transaction of the given action type with the merchant's fields set; returns
// [payment object, handle].
function start_transaction(string $type): array
{
    $pay = new COM('ORVtx41.ORVtx41');
    $handle = $pay->Initialize('');
    $pay->SetActionType($handle, $type);
    $fields = [
        'mid' => setting('PAY_MID'),
        'pgid' => setting('PAY_PGID'),
        'admin' => setting('PAY_KEYPHRASE'),
        'uip' => $_SERVER['REMOTE_ADDR'] ?? '127.0.0.1',
    ];
    set_fields($pay, $handle, $fields);
    return [$pay, $handle];
}

function set_fields(COM $pay, int $handle, array $fields): void
{
    foreach ($fields as $name => $value) $pay->SetField($handle, $name, (string)$value);
}

// What a card payment carries besides the card: the shop, the goods the form names at the
// merchant's price, and the buyer as the form posted them.
function order_fields(): array
{
    $goods = GOODS[posted('goodid')] ?? refuse(422, 'no goods with that goodid');
    return [
        'url' => 'http://' . ($_SERVER['HTTP_HOST'] ?? 'localhost') . '/',
        'currency' => 'WON',
        'paymethod' => 'Card',
        'price' => $goods['price'],
        'goodname' => $goods['name'],
        'buyername' => posted('buyername'),
        'buyertel' => posted('buyertel'),
        'buyeremail' => posted('buyeremail'),
    ];
}

// The page's answer: one name=value line per result.
function show_results(COM $pay, int $handle, array $names): void
{
    header('Content-Type: text/plain; charset=UTF-8');
    foreach ($names as $name) echo $name, '=', $pay->GetResult($handle, $name), "\n";
}
