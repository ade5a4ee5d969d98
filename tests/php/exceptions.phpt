--TEST--
com_exception: a failing HRESULT with a readable message; the component's own error text
--EXTENSIONS--
com
--FILE--
<?php
$probe = new COM("ComTest.Probe");
try {
    $probe->Fail();
} catch (Exception $e) {
    var_dump(get_class($e), $e->getCode(), $e->getMessage());
}
try {
    $probe->NoSuchMethod(1);
} catch (com_exception $e) {
    var_dump($e->getCode() === (0x80020006 - 0x100000000), $e->getMessage());
}
try {
    $probe->{"Echo\0Fail"}("x");
} catch (com_exception $e) {
    var_dump($e->getCode() === (0x80020006 - 0x100000000));
}
// Calls after a failure go on as before.
var_dump($probe->Echo("still here"));
?>
--EXPECT--
string(13) "com_exception"
int(-2147467259)
string(47) "`Fail': Source: Probe
Description: probe failed"
bool(true)
string(45) "Unable to lookup `NoSuchMethod': Unknown name"
bool(true)
string(10) "still here"
