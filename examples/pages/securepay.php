<?php
// A card payment whose card data the page seals for the gateway (action type securepay): the
// card block is encrypted under a fresh Triple-DES key, and that key under the gateway's
// certificate, as the buyer's sealing component does. POST the goodid, the buyer and the card;
// answers as formpay.php does.
declare(strict_types=1);
require __DIR__ . '/merchant.php';

// [sessionkey, encrypted] for the card block, sealed for the certificate in PEM.
function seal_for_gateway(string $plain, string $certificate): array
{
    $key = random_bytes(24);
    $iv = random_bytes(8);
    $encrypted = openssl_encrypt($plain, 'des-ede3-cbc', $key, OPENSSL_RAW_DATA, $iv);
    if ($encrypted === false || !openssl_public_encrypt($key, $sealedKey, $certificate)) {
        return ['', ''];
    }
    return [chunk_split(base64_encode($sealedKey . $iv)), chunk_split(base64_encode($encrypted))];
}

$order = order_fields();
$card = 'CardNumber: ' . posted('cardnumber') . "\r\n"
      . 'CardExpire: ' . posted('cardexpy') . posted('cardexpm') . "\r\n"
      . 'CardQuota: ' . posted('cardquota', '00') . "\r\n";
$certificate = file_get_contents(setting('PAY_MODULE') . '/key/pgcert.pem');
[$sessionKey, $encrypted] = seal_for_gateway($card, $certificate === false ? '' : $certificate);

[$pay, $h] = start_transaction('securepay');
set_fields($pay, $h, $order + ['sessionkey' => $sessionKey, 'encrypted' => $encrypted]);
$pay->StartAction($h);
show_results($pay, $h, ['resultcode', 'resultmsg', 'tid', 'authcode']);
if ($pay->GetResult($h, 'resultcode') === '00') {
    // Record the order here, then acknowledge.
    echo 'ack=', $pay->Ack($h), "\n";
}
$pay->Destroy($h);
