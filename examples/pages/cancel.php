<?php
// Cancels an approved payment: the merchant's alone. The site asks for the merchant's password
// (HTTP basic authentication on this page), and each cancel carries a token that only the
// merchant's own fetch of this page answers: a browser sends the password along with any
// site's form, never this page's answer to another site. GET answers csrf; POST tid, msg and
// csrf to cancel; answers resultcode and resultmsg ("00" when the gateway cancelled it).
declare(strict_types=1);
require __DIR__ . '/merchant.php';

const CANCEL_TOKEN_SECONDS = 3600;

// "expiry.mac": the MAC binds the expiry to the merchant's name, under a key derived from
// the key phrase so that the phrase itself never appears in a token.
function cancel_token(string $merchant, int $expires): string
{
    $key = hash_hmac('sha256', 'cancel token', setting('PAY_KEYPHRASE'), true);
    return $expires . '.' . hash_hmac('sha256', "$merchant|$expires", $key);
}

function is_cancel_token(string $merchant, string $token): bool
{
    $expires = strstr($token, '.', true);
    return $expires !== false && ctype_digit($expires) && (int)$expires >= time()
        && hash_equals(cancel_token($merchant, (int)$expires), $token);
}

// Set by the web server once the password checked out; a page deployed without the password
// set-up refuses rather than cancel for anyone.
$merchant = (string)($_SERVER['REMOTE_USER'] ?? '');
if ($merchant === '') {
    refuse(403, "cancel is the merchant's: the site must ask for the merchant's password");
}
if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    header('Content-Type: text/plain; charset=UTF-8');
    exit('csrf=' . cancel_token($merchant, time() + CANCEL_TOKEN_SECONDS) . "\n");
}
if (!is_cancel_token($merchant, posted('csrf'))) {
    refuse(403, 'the cancel carries no valid csrf token: fetch one with GET first');
}

[$pay, $h] = start_transaction('cancel');
$pay->SetField($h, 'tid', posted('tid'));
$pay->SetField($h, 'msg', posted('msg', 'cancelled by the merchant'));
$pay->StartAction($h);
show_results($pay, $h, ['resultcode', 'resultmsg', 'tid']);
$pay->Destroy($h);
