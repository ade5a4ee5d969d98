<?php
// A card payment whose card data the module seals itself (action type formpay): POST the
// goodid, the buyer and the card; answers resultcode, resultmsg, tid, authcode and the Ack's
// outcome.
declare(strict_types=1);
require __DIR__ . '/merchant.php';

// Before the transaction: a form naming no goods ends the page here.
$fields = order_fields() + [
    'cardnumber' => posted('cardnumber'),
    'cardexpy' => posted('cardexpy'),   // YY
    'cardexpm' => posted('cardexpm'),   // MM
    'cardquota' => posted('cardquota', '00'),
    'quotainterest' => '0',
    'authentification' => '01',
];
[$pay, $h] = start_transaction('formpay');
set_fields($pay, $h, $fields);
$pay->StartAction($h);
show_results($pay, $h, ['resultcode', 'resultmsg', 'tid', 'authcode']);
if ($pay->GetResult($h, 'resultcode') === '00') {
    // Record the order here, then acknowledge. A page that ends without Ack (or whose Ack
    // fails) has the approval withdrawn at the gateway.
    echo 'ack=', $pay->Ack($h), "\n";
}
$pay->Destroy($h);
