--TEST--
new COM: by ProgID, versioned ProgID and CLSID; a failure throws com_exception with the HRESULT
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";

foreach (["ComTest.Probe", "ComTest.Probe.1", "comtest.probe",
          "{8EEBE4C0-7786-40C3-A173-F12DE356AB5A}"] as $name) {
    $probe = new COM($name);
    echo $name, ": ", $probe->Echo("created"), "\n";
}

echo "-- failures\n";
show_exception(fn() => new COM("No.Such.Thing"));
show_exception(fn() => new COM(""));
show_exception(fn() => new COM("ComTest.Probe\0.1"));
show_exception(fn() => new COM("{00000000-0000-0000-0000-000000000001}"));
show_exception(fn() => new COM("ComTest.Probe", "127.0.0.1"));
show_exception(fn() => new COM("ComTest.Probe", null, 1252));

echo "-- the class\n";
$e = new com_exception("x");
var_dump($e instanceof Exception, (new ReflectionClass("com_exception"))->isFinal());
try {
    serialize(new COM("ComTest.Probe"));
} catch (Exception $e) {
    echo get_class($e), ": ", $e->getMessage(), "\n";
}
$one = new COM("ComTest.Probe");
$same = $one;
var_dump($one == $same, $one == new COM("ComTest.Probe"));
try {
    $copy = clone new COM("ComTest.Probe");
} catch (Error $e) {
    echo get_class($e), ": ", $e->getMessage(), "\n";
}
?>
--EXPECTF--
ComTest.Probe: created
ComTest.Probe.1: created
comtest.probe: created
{8EEBE4C0-7786-40C3-A173-F12DE356AB5A}: created
-- failures
com_exception 0x800401F3 Failed to create COM object `No.Such.Thing': Invalid class string (registry store %sregistry.reg)
com_exception 0x800401F3 Failed to create COM object `': Invalid class string (registry store %sregistry.reg)
com_exception 0x800401F3 Failed to create COM object `ComTest.Probe\0.1': Invalid class string (registry store %sregistry.reg)
com_exception 0x80040154 Failed to create COM object `{00000000-0000-0000-0000-000000000001}': Class not registered (registry store %sregistry.reg)
com_exception 0x80070057 Only in-process servers of this machine can be created
com_exception 0x80070057 Code page 1252 is not supported (65001 for UTF-8, 949 for Korean)
-- the class
bool(true)
bool(true)
Exception: Serialization of 'COM' is not allowed
bool(true)
bool(false)
Error: Trying to clone an uncloneable object of class COM
