<?php
// What the pages of the shop share: settings, the catalogue, the order book, the payment object
// and the page frame. The pages reach the payment module only through its COM object.
declare(strict_types=1);

// A page that cannot go on (no settings, no payment module, no order book) says so to the
// buyer; the reason goes to the server's error log. A command (reconcile.php from cron) says
// why on its error output and fails with status 3, never 0.
set_exception_handler(function (Throwable $e): void {
    error_log('shop: ' . $e);
    if (PHP_SAPI === 'cli') {
        exit(3);
    }
    if (!headers_sent()) {
        failure_page(500, '오류', '지금은 주문을 받을 수 없습니다. 잠시 후 다시 시도해 주세요.');
    }
});

// The server passes settings as environment variables (Apache SetEnv, php-fpm env[] or
// fastcgi_param, or the environment of PHP's built-in server).
function setting(string $name): string
{
    $value = $_SERVER[$name] ?? getenv($name);
    return is_string($value) ? $value : '';
}

function required_setting(string $name): string
{
    $value = setting($name);
    if ($value === '') {
        throw new RuntimeException("the server does not set $name");
    }
    return $value;
}

function catalog(): array
{
    $file = setting('SHOP_CATALOG');
    return require($file !== '' ? $file : __DIR__ . '/catalog.php');
}

function product(string $id): ?array
{
    $goods = catalog();
    return isset($goods[$id]) ? $goods[$id] + ['id' => $id] : null;
}

function won(int $price): string
{
    return number_format($price) . '원';
}

function h(string $text): string
{
    return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
}

// ---- Order book ----------------------------------------------------------------------------

// An order is written before its payment starts, under the one-time key of the form that asked
// for it: a second post of that form finds it instead of paying again. It stays 'pending' until
// the module confirms the payment ('paid') or the payment fails or is withdrawn ('failed');
// reconcile.php settles what a page that died left pending. `secret` lets its buyer see it.
//
// The order book is an SQLite file (SHOP_DATABASE) on one server. Several servers share one
// PostgreSQL database instead (SHOP_ORDER_DSN, a PDO "pgsql:" DSN): its unique order key makes
// the second post of a form find the first order whichever server takes it, also when both
// posts arrive at once (the later insert waits for the earlier one's commit and then does
// nothing). Each order there names the server that took its payment (SHOP_SERVER), whose
// approval journal settles it.
const ORDER_SCHEMA = <<<'SQL'
    CREATE TABLE IF NOT EXISTS orders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        order_key TEXT NOT NULL UNIQUE,
        secret TEXT NOT NULL,
        product TEXT NOT NULL,
        goodname TEXT NOT NULL,
        price INTEGER NOT NULL,
        buyername TEXT NOT NULL,
        buyertel TEXT NOT NULL,
        buyeremail TEXT NOT NULL,
        tid TEXT UNIQUE,
        authcode TEXT NOT NULL DEFAULT '',
        status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'failed', 'cancelled')),
        ordered TEXT NOT NULL,
        cancelled TEXT
    )
    SQL;

// Made once by the operator (setup.php), not by pages: servers starting at once would race to
// create it, and the pages' database user needs no right to change tables.
const SHARED_ORDER_SCHEMA = <<<'SQL'
    CREATE TABLE IF NOT EXISTS orders (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        order_key TEXT NOT NULL UNIQUE,
        secret TEXT NOT NULL,
        product TEXT NOT NULL,
        goodname TEXT NOT NULL,
        price INTEGER NOT NULL,
        buyername TEXT NOT NULL,
        buyertel TEXT NOT NULL,
        buyeremail TEXT NOT NULL,
        tid TEXT UNIQUE,
        authcode TEXT NOT NULL DEFAULT '',
        status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'failed', 'cancelled')),
        ordered TIMESTAMP(0) NOT NULL,
        cancelled TIMESTAMP(0),
        server TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS orders_pending ON orders (server, ordered) WHERE status = 'pending'
    SQL;

function shared_order_book(): bool
{
    return setting('SHOP_ORDER_DSN') !== '';
}

function order_book(): PDO
{
    static $db = null;
    if ($db === null) {
        $options = [
            PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
            PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
            // SQLite: buyers paying at once wait for each other's writes instead of failing.
            // PostgreSQL: how long to wait for a connection.
            PDO::ATTR_TIMEOUT => 30,
            // Kept open by the server's process from page to page: opening the database
            // afresh (its files, its schema) took a quarter of a checkout's CPU time in PHP.
            PDO::ATTR_PERSISTENT => true,
        ];
        if (shared_order_book()) {
            $db = new PDO(setting('SHOP_ORDER_DSN'), null, null, $options);
        } else {
            $db = new PDO('sqlite:' . required_setting('SHOP_DATABASE'), null, null, $options);
            $db->exec('PRAGMA journal_mode = WAL');
            $db->exec(ORDER_SCHEMA);
            $db->exec(LOGIN_FAILURE_SCHEMA);
        }
    }
    return $db;
}

// The database's clock, as the order book keeps times: the shared book's, so that every
// server's orders are stamped by one clock.
function order_book_now(): string
{
    return shared_order_book() ? 'LOCALTIMESTAMP(0)' : "datetime('now', 'localtime')";
}

// The time a number of seconds (the statement's parameter) before now, by that clock.
function order_book_seconds_ago(): string
{
    return shared_order_book() ? 'LOCALTIMESTAMP(0) - make_interval(secs => ?)'
                               : "datetime('now', 'localtime', '-' || ? || ' seconds')";
}

// Every change of the order book, one statement.
//
// A durable change is on disk when this returns. The others are written without waiting for
// the disk (each flush holds every writer up): the next durable change, or the database's
// checkpoint, takes them there. Only changes that the approval journal can restore may skip
// the wait: an order lost before its approval was recorded had no Ack, so the module withdraws
// the approval; a status lost after the Ack leaves the order 'pending' with its TID, and
// reconcile.php settles it from the journal.
function change_orders(string $sql, array $values, bool $durable = true): PDOStatement
{
    if (shared_order_book()) {
        return run_change('SET synchronous_commit = ' . ($durable ? 'on' : 'off'), $sql, $values);
    }
    // SQLite's writers queue on a lock of their own before SQLite's: SQLite waits for a busy
    // database by polling with sleeps of up to 100 ms, which at sixteen buyers paying at once
    // kept one write in a hundred waiting for half a second; the kernel hands the lock to the
    // next writer as soon as it is free.
    static $lock = null;
    $lock ??= order_book_lock();
    flock($lock, LOCK_EX);
    try {
        return run_change('PRAGMA synchronous = ' . ($durable ? 'FULL' : 'NORMAL'), $sql, $values);
    } finally {
        flock($lock, LOCK_UN);
    }
}

function run_change(string $durability, string $sql, array $values): PDOStatement
{
    $db = order_book();
    $db->exec($durability);
    $statement = $db->prepare($sql);
    $statement->execute($values);
    return $statement;
}

// The SQLite writers' lock, a file beside the database. Whoever wrote first made it (the
// server's user, or root running reconcile.php); taking the lock needs only reading it.
function order_book_lock()
{
    $path = required_setting('SHOP_DATABASE') . '.lock';
    $lock = @fopen($path, 'c') ?: @fopen($path, 'r');
    if ($lock === false) {
        throw new RuntimeException("cannot open the order book's lock $path");
    }
    return $lock;
}

// A form's one-time key: 32 hexadecimal digits.
function new_order_key(): string
{
    return bin2hex(random_bytes(16));
}

function is_order_key(string $key): bool
{
    return preg_match('/^[0-9a-f]{32}$/', $key) === 1;
}

// The pending order of the form's key, made now; null when that key already has an order.
function open_order(string $orderKey, array $product, array $buyer): ?int
{
    $columns = ['order_key', 'secret', 'product', 'goodname', 'price', 'buyername', 'buyertel',
                'buyeremail'];
    $values = [$orderKey, bin2hex(random_bytes(16)), $product['id'], $product['name'],
               $product['price'], $buyer['name'], $buyer['tel'], $buyer['email']];
    if (shared_order_book()) {
        $columns[] = 'server';
        $values[] = required_setting('SHOP_SERVER');
    }
    $insert = change_orders('INSERT INTO orders (' . implode(', ', $columns) . ', status, ordered)
                             VALUES (' . str_repeat('?, ', count($columns)) . "'pending', " . order_book_now() . ')
                             ON CONFLICT (order_key) DO NOTHING RETURNING id',
                            $values, durable: false);
    $id = $insert->fetchColumn();
    return $id === false ? null : (int)$id;
}

function record_approval(int $id, string $tid, string $authcode): void
{
    change_orders('UPDATE orders SET tid = ?, authcode = ? WHERE id = ?', [$tid, $authcode, $id]);
}

// Durable unless the caller knows the journal restores it (see change_orders).
function set_order_status(int $id, string $status, bool $durable = true): void
{
    $cancelled = $status === 'cancelled' ? order_book_now() : 'NULL';
    change_orders("UPDATE orders SET status = ?, cancelled = $cancelled WHERE id = ?", [$status, $id],
                  $durable);
}

function find_order(int $id): ?array
{
    $query = order_book()->prepare('SELECT * FROM orders WHERE id = ?');
    $query->execute([$id]);
    return $query->fetch() ?: null;
}

function order_of_key(string $orderKey): ?array
{
    $query = order_book()->prepare('SELECT * FROM orders WHERE order_key = ?');
    $query->execute([$orderKey]);
    return $query->fetch() ?: null;
}

function all_orders(): array
{
    return order_book()->query('SELECT * FROM orders ORDER BY id DESC')->fetchAll();
}

// The buyer's link to an order.
function order_link(array $order): string
{
    return 'order.php?id=' . (int)$order['id'] . '&key=' . $order['secret'];
}

// ---- Merchant ------------------------------------------------------------------------------

// The order list and cancellations are the merchant's: a login against SHOP_ADMINS (a file of
// "name:password_hash()" lines, kept out of the web root) opens a session whose cookie no other
// site's page sends (SameSite=Strict), and every change carries the session's CSRF token.
function start_session(): void
{
    if (session_status() === PHP_SESSION_ACTIVE) return;
    session_name('shop_session');
    session_set_cookie_params(['path' => '/', 'httponly' => true, 'samesite' => 'Strict']);
    // A session ID this server did not hand out (one an attacker planted) starts a new session.
    session_start(['use_strict_mode' => true]);
    if (!isset($_SESSION['csrf'])) $_SESSION['csrf'] = bin2hex(random_bytes(16));
}

function csrf_token(): string
{
    start_session();
    return $_SESSION['csrf'];
}

function has_csrf_token(array $form): bool
{
    return is_string($form['csrf'] ?? null) && hash_equals(csrf_token(), $form['csrf']);
}

function merchant(): ?string
{
    start_session();
    return is_string($_SESSION['merchant'] ?? null) ? $_SESSION['merchant'] : null;
}

// Logs the merchant in unless a lock on the name or the client's address stands (see
// claim_login_attempt). The session that logs in gets a new ID and a new CSRF token, so that
// neither one seen before the log-in is worth anything after it.
function log_in(string $name, string $password): bool
{
    $subjects = login_subjects($name);
    if (!claim_login_attempt($subjects) || !is_admin($name, $password)) return false;
    forget_login_failures($subjects);
    start_session();
    session_regenerate_id(true);
    $_SESSION['merchant'] = $name;
    $_SESSION['csrf'] = bin2hex(random_bytes(16));
    return true;
}

function is_admin(string $name, string $password): bool
{
    foreach (file(required_setting('SHOP_ADMINS'), FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES) ?: [] as $line) {
        [$user, $hash] = array_pad(explode(':', $line, 2), 2, '');
        if (hash_equals($user, $name) && password_verify($password, $hash)) return true;
    }
    return false;
}

// ---- Log-in throttle -------------------------------------------------------------------------

// Failed log-ins per account name and per client address. After its free failures a subject is
// locked, first for SHOP_LOGIN_LOCK_SECONDS (default 60), and each failure after a lock locks it
// for twice as long as the last, up to an hour. While locked, a log-in is refused before its
// password is looked at and does not count. A success clears both subjects; a subject quiet for
// a day is forgotten.
const LOGIN_FAILURE_SCHEMA = <<<'SQL'
    CREATE TABLE IF NOT EXISTS login_failures (
        subject TEXT PRIMARY KEY,
        failures INTEGER NOT NULL,
        last_failure BIGINT NOT NULL,
        locked_until BIGINT NOT NULL,
        next_lock BIGINT NOT NULL
    )
    SQL;

const LOGIN_LOCK_LIMIT = 3600;
const LOGIN_FORGET_AFTER = 86400;

// Subject => its free failures. An address gets more: an office's staff may share one.
function login_subjects(string $name): array
{
    return ['address:' . ($_SERVER['REMOTE_ADDR'] ?? '') => 20,
            'account:' . substr($name, 0, 64) => 5];
}

function login_lock_seconds(): int
{
    return max(1, (int)(setting('SHOP_LOGIN_LOCK_SECONDS') ?: 60));
}

// Counts this attempt as a failure of each subject before its password is checked, in one
// statement with the test for a lock: attempts made at once cannot outrun the lock that one of
// them sets. False when a subject is locked; an attempt that a lock refuses is not counted
// (but for one racing a lock's start).
function claim_login_attempt(array $subjects): bool
{
    if (login_wait($subjects) > 0) return false;
    $now = time();
    change_orders('DELETE FROM login_failures WHERE last_failure < ? AND locked_until <= ?',
                  [$now - LOGIN_FORGET_AFTER, $now], durable: false);
    foreach ($subjects as $subject => $free) {
        change_orders('INSERT INTO login_failures (subject, failures, last_failure, locked_until, next_lock)
                       VALUES (?, 0, ?, 0, ?) ON CONFLICT (subject) DO NOTHING',
                      [$subject, $now, login_lock_seconds()], durable: false);
        // Each value is compared with a column, never with an expression: SQLite compares a
        // bound text with an expression as text.
        $claim = change_orders('UPDATE login_failures
                                SET failures = failures + 1, last_failure = ?,
                                    locked_until = CASE WHEN failures >= ? THEN ? + next_lock ELSE 0 END,
                                    next_lock = CASE WHEN failures < ? THEN next_lock
                                                     WHEN next_lock > ? THEN ?
                                                     ELSE next_lock * 2 END
                                WHERE subject = ? AND locked_until <= ?',
                               [$now, $free - 1, $now, $free - 1, intdiv(LOGIN_LOCK_LIMIT, 2), LOGIN_LOCK_LIMIT,
                                $subject, $now], durable: false);
        if ($claim->rowCount() !== 1) return false;
    }
    return true;
}

// Seconds until no lock on the subjects stands; 0 when none does.
function login_wait(array $subjects): int
{
    $query = order_book()->prepare('SELECT MAX(locked_until) FROM login_failures WHERE subject IN ('
                                   . subject_marks($subjects) . ')');
    $query->execute(array_keys($subjects));
    return max(0, (int)$query->fetchColumn() - time());
}

function forget_login_failures(array $subjects): void
{
    change_orders('DELETE FROM login_failures WHERE subject IN (' . subject_marks($subjects) . ')',
                  array_keys($subjects), durable: false);
}

function subject_marks(array $subjects): string
{
    return implode(', ', array_fill(0, count($subjects), '?'));
}

// Ends the page with the login form unless the merchant is logged in.
function require_merchant(): void
{
    if (merchant() !== null) return;
    header('Location: login.php', true, 303);
    exit;
}

// ---- Payment object ------------------------------------------------------------------------

// One transaction of the payment module; the handle is released when the object goes, so a page
// that stops early never leaves a transaction behind.
final class Payment
{
    private COM $module;
    private int $handle;

    public function __construct(string $type)
    {
        $this->module = new COM('ORVtx41.ORVtx41');
        $this->handle = $this->module->Initialize('');
        $this->module->SetActionType($this->handle, $type);
        $this->set([
            'mid' => required_setting('SHOP_MID'),
            'pgid' => required_setting('SHOP_PGID'),
            'admin' => required_setting('SHOP_KEYPHRASE'),
            'uip' => $_SERVER['REMOTE_ADDR'] ?? '127.0.0.1',
        ]);
    }

    public function __destruct()
    {
        $this->module->Destroy($this->handle);
    }

    public function set(array $fields): void
    {
        foreach ($fields as $name => $value) {
            $this->module->SetField($this->handle, $name, (string)$value);
        }
    }

    public function start(): string
    {
        $this->module->StartAction($this->handle);
        return $this->result('resultcode');
    }

    public function result(string $name): string
    {
        return $this->module->GetResult($this->handle, $name);
    }

    public function ack(): bool
    {
        return $this->module->Ack($this->handle) === 'SUCCESS';
    }
}

// The fields of a card payment by form: the module seals the card data itself.
function card_payment_fields(array $product, array $buyer, array $card): array
{
    return [
        'url' => shop_url(),
        'currency' => 'WON',
        'paymethod' => 'Card',
        'goodname' => $product['name'],
        'price' => $product['price'],
        'buyername' => $buyer['name'],
        'buyertel' => $buyer['tel'],
        'buyeremail' => $buyer['email'],
        'cardnumber' => $card['number'],
        'cardexpm' => $card['month'],
        'cardexpy' => $card['year'],
        'cardquota' => $card['quota'],
        'quotainterest' => '0',
        'authentification' => '01',
    ];
}

function shop_url(): string
{
    $url = setting('SHOP_URL');
    return $url !== '' ? $url : 'http://' . ($_SERVER['HTTP_HOST'] ?? '127.0.0.1') . '/';
}

// ---- Page frame ----------------------------------------------------------------------------

function page_start(string $title): void
{
    header('Content-Type: text/html; charset=UTF-8');
    echo '<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>', h($title), ' - 데모 상점</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<header>
  <a class="shop" href="index.php">데모 상점</a>
  <nav><a href="index.php">상품</a><a href="orders.php">주문 목록</a></nav>
</header>
<main>
<h1>', h($title), '</h1>
';
}

function page_end(): void
{
    echo "</main>\n</body>\n</html>\n";
}

function failure_page(int $status, string $title, string $message): void
{
    http_response_code($status);
    page_start($title);
    echo '<section class="panel notice failed"><p>', h($message), '</p>',
         '<p><a class="button" href="index.php">상품 목록으로</a></p></section>';
    page_end();
}

// ---- Purchase form -------------------------------------------------------------------------

const INSTALMENTS = ['00' => '일시불', '02' => '2개월', '03' => '3개월', '06' => '6개월'];

// The buyer's input, checked; the price always comes from the catalogue, never from the form.
function read_purchase(array $form): array
{
    $value = fn(string $name) => trim((string)($form[$name] ?? ''));
    $purchase = [
        'product' => product($value('product')),
        'buyer' => ['name' => $value('buyername'), 'tel' => $value('buyertel'),
                    'email' => $value('buyeremail')],
        'card' => ['number' => preg_replace('/[\s-]/', '', $value('cardnumber')),
                   'month' => $value('cardexpm'), 'year' => $value('cardexpy'),
                   'quota' => $value('cardquota')],
        'order_key' => $value('order_key'),
        'errors' => [],
    ];
    $errors = &$purchase['errors'];
    if ($purchase['product'] === null) $errors[] = '상품을 찾을 수 없습니다.';
    if (!is_order_key($purchase['order_key'])) $errors[] = '결제 양식이 만료되었습니다. 결제 화면을 다시 열어 주세요.';
    // Every text goes into a message of "name: value" lines: no control characters, UTF-8 only.
    if ($purchase['buyer']['name'] === '') $errors[] = '이름을 입력해 주세요.';
    elseif (!preg_match('/^[^\p{Cc}]+$/u', $purchase['buyer']['name'])) $errors[] = '이름에 쓸 수 없는 글자가 있습니다.';
    if (!preg_match('/^[0-9+() -]{7,20}$/', $purchase['buyer']['tel'])) $errors[] = '전화번호를 확인해 주세요.';
    if (!filter_var($purchase['buyer']['email'], FILTER_VALIDATE_EMAIL)) $errors[] = '이메일 주소를 확인해 주세요.';
    if (!preg_match('/^[0-9]{13,19}$/', $purchase['card']['number'])) $errors[] = '카드 번호는 13~19자리 숫자입니다.';
    if (!preg_match('/^(0[1-9]|1[0-2])$/', $purchase['card']['month'])
        || !preg_match('/^[0-9]{2}$/', $purchase['card']['year'])) $errors[] = '유효기간을 확인해 주세요.';
    if (!isset(INSTALMENTS[$purchase['card']['quota']])) $errors[] = '할부 기간을 골라 주세요.';
    return $purchase;
}

function payment_form(array $product, array $form, array $errors): void
{
    $orderKey = is_order_key((string)($form['order_key'] ?? '')) ? $form['order_key'] : new_order_key();
    $value = fn(string $name) => h(trim((string)($form[$name] ?? '')));
    $choices = function (array $options, string $chosen): string {
        $html = '';
        foreach ($options as $key => $label) {
            $html .= '<option value="' . h((string)$key) . '"' . ((string)$key === $chosen ? ' selected' : '')
                   . '>' . h($label) . '</option>';
        }
        return $html;
    };
    $months = [];
    for ($m = 1; $m <= 12; ++$m) $months[sprintf('%02d', $m)] = sprintf('%02d월', $m);
    $years = [];
    for ($y = (int)date('y'), $last = $y + 10; $y <= $last; ++$y) $years[sprintf('%02d', $y)] = sprintf('20%02d년', $y);

    echo '<div class="purchase"><section class="panel"><h2>', h($product['name']), '</h2><p class="price">', won($product['price']), '</p></section>';
    if ($errors) {
        echo '<ul class="errors">';
        foreach ($errors as $error) echo '<li>', h($error), '</li>';
        echo '</ul>';
    }
    echo '<form class="payment panel" method="post" action="result.php">
<input type="hidden" name="product" value="', h($product['id']), '">
<input type="hidden" name="order_key" value="', h($orderKey), '">
<label>이름 <input name="buyername" required maxlength="15" value="', $value('buyername'), '"></label>
<label>전화번호 <input name="buyertel" type="tel" required value="', $value('buyertel'), '"></label>
<label>이메일 <input name="buyeremail" type="email" required value="', $value('buyeremail'), '"></label>
<label>카드 번호 <input name="cardnumber" inputmode="numeric" autocomplete="cc-number" required placeholder="1234-5678-9012-3456"></label>
<div class="expiry"><label>유효기간 (월) <select name="cardexpm">', $choices($months, (string)($form['cardexpm'] ?? date('m'))), '</select></label>
<label>유효기간 (년) <select name="cardexpy">', $choices($years, (string)($form['cardexpy'] ?? '')), '</select></label></div>
<label>할부 <select name="cardquota">', $choices(INSTALMENTS, (string)($form['cardquota'] ?? '00')), '</select></label>
<button type="submit" id="pay">', won($product['price']), ' 결제하기</button>
</form></div>';
}
