<?php
// Cancels an approved payment: POST its tid (and a reason in msg); answers resultcode and
// resultmsg ("00" when the gateway cancelled it).
declare(strict_types=1);
require __DIR__ . '/merchant.php';

[$pay, $h] = start_transaction('cancel');
$pay->SetField($h, 'tid', $_POST['tid'] ?? '');
$pay->SetField($h, 'msg', $_POST['msg'] ?? 'cancelled by the merchant');
$pay->StartAction($h);
show_results($pay, $h, ['resultcode', 'resultmsg', 'tid']);
$pay->Destroy($h);
