--TEST--
Properties by name: get and put through IDispatch; S_FALSE is no exception
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";
$probe = new COM("ComTest.Probe");

echo "-- get and put\n";
var_dump($probe->Key);
$probe->Key = "first";
var_dump($probe->Key, $probe->key);
$probe->Key .= " and more";
var_dump($probe->Key);
$probe->Key = 5;  // the probe keeps strings only and answers S_FALSE
var_dump($probe->Key);

echo "-- asking without failing\n";
$fresh = new COM("ComTest.Probe");
var_dump(isset($fresh->Key), empty($fresh->Key), isset($probe->Key), empty($probe->Key));
var_dump(isset($probe->Nothing), empty($probe->Nothing), $probe->Nothing ?? "default");
var_dump(property_exists($fresh, "Key"), property_exists($fresh, "Nothing"));
var_dump(method_exists($probe, "Echo"), is_callable([$probe, "Nothing"]));
show_exception(fn() => $probe->Nothing);
show_exception(function () use ($probe) { $probe->Nothing = 1; });
try {
    unset($probe->Key);
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
var_dump($probe);

echo "-- the Encrypt object's write-only and read-only properties\n";
$encrypt = new COM("QeloEnc.Encrypt");
var_dump($encrypt->getHashKey, $encrypt->DesEncrypt("no key yet"));
$encrypt->setHashKey = str_repeat("0123456789", 4) . "X";
var_dump($encrypt->getHashKey);
$encrypt->setHashKey = "not hexadecimal";
var_dump($encrypt->DesEncrypt("unusable key"));
$encrypt->setHashKey = 1234;  // not a string: S_FALSE, the key stays
var_dump($encrypt->getHashKey);
$encrypt->setHashKey = "0123456789abcdef";
var_dump($encrypt->DesEncrypt(""), $encrypt->DesEncrypt(12345));

echo "-- a member used the wrong way is named\n";
show_exception(fn() => $encrypt->setHashKey);
show_exception(function () use ($encrypt) { $encrypt->getHashKey = "0123456789abcdef"; });
show_exception(fn() => $encrypt->DesEncrypt());
?>
--EXPECT--
-- get and put
NULL
string(5) "first"
string(5) "first"
string(14) "first and more"
string(14) "first and more"
-- asking without failing
bool(false)
bool(true)
bool(true)
bool(false)
bool(false)
bool(true)
string(7) "default"
bool(true)
bool(false)
bool(true)
bool(true)
com_exception 0x80020006 Unable to lookup `Nothing': Unknown name
com_exception 0x80020006 Unable to lookup `Nothing': Unknown name
Cannot delete properties of a COM object
object(COM)#1 (0) {
}
-- the Encrypt object's write-only and read-only properties
string(0) ""
NULL
string(40) "0123456789012345678901234567890123456789"
NULL
string(15) "not hexadecimal"
string(12) "CG+aHXTJTU4="
NULL
-- a member used the wrong way is named
com_exception 0x80020003 `setHashKey': Member not found
com_exception 0x80020003 `getHashKey': Member not found
com_exception 0x8002000E `DesEncrypt': Invalid number of parameters
