<?php
// Makes a component fail with a reason it writes to standard error, then looks for that line
// in the web server's error log while this request is still being served: a line buffered in
// the worker would appear only when the worker ends. ?component=payment pays with a merchant
// whose private key others may write; ?component=sms sends without a connection.
declare(strict_types=1);
header('Content-Type: text/plain; charset=UTF-8');

$component = $_GET['component'] ?? '';
if ($component === 'payment') {
    $pay = new COM('ORVtx41.ORVtx41');
    $h = $pay->Initialize('');
    $pay->SetActionType($h, 'cancel');
    foreach (['mid' => 'leakykey01', 'pgid' => 'SHOPPG0001', 'admin' => 'merchant key phrase',
              'uip' => '127.0.0.1', 'tid' => str_repeat('0', 40)] as $name => $value) {
        $pay->SetField($h, $name, $value);
    }
    $pay->StartAction($h);
    echo 'resultmsg=', $pay->GetResult($h, 'resultmsg'), "\n";
    $pay->Destroy($h);
    $expected = 'orvpay41: refusing the key file ' . getenv('PAY_MODULE')
              . '/key/leakykey01/mpriv.pem: users other than its owner may write it';
} elseif ($component === 'sms') {
    $sms = new COM('TextwellCOM.Textwell');
    $id = null;
    $result = $sms->SendMessage('0212345678', '01012345678', 'test', '', 30, $id);
    echo 'result=', var_export($result, true), "\n";
    $expected = 'textwellcom: SMS.SMS_SendMessage5 failed: ';
} else {
    http_response_code(400);
    exit("component=payment or component=sms\n");
}
$log = (string)file_get_contents(getenv('ERROR_LOG'));
echo 'in_error_log=', str_contains($log, $expected) ? 'yes' : 'no', "\n";
echo 'worker=', getmypid(), "\n";
