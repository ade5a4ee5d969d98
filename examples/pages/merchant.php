<?php
// What every payment page of the merchant shares: the merchant's settings, which the web
// server passes (SetEnv in the site's configuration, so that the key phrase stays out of the
// pages), and the fields every transaction carries.
declare(strict_types=1);

function setting(string $name): string
{
    $value = getenv($name);
    if ($value === false || $value === '') {
        http_response_code(500);
        exit("resultcode=01\nresultmsg=the web server does not set $name\n");
    }
    return $value;
}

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

// What a card payment carries besides the card: the shop, and the order and the buyer as the
// form posted them.
function order_fields(): array
{
    $posted = fn(string $name) => (string)($_POST[$name] ?? '');
    return [
        'url' => 'http://' . ($_SERVER['HTTP_HOST'] ?? 'localhost') . '/',
        'currency' => 'WON',
        'paymethod' => 'Card',
        'price' => $posted('price'),
        'goodname' => $posted('goodname'),
        'buyername' => $posted('buyername'),
        'buyertel' => $posted('buyertel'),
        'buyeremail' => $posted('buyeremail'),
    ];
}

// The page's answer: one name=value line per result.
function show_results(COM $pay, int $handle, array $names): void
{
    header('Content-Type: text/plain; charset=UTF-8');
    foreach ($names as $name) echo $name, '=', $pay->GetResult($handle, $name), "\n";
}
