--TEST--
Arguments and results: strings, integers, floats, booleans and null cross as VARIANTs
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";
$probe = new COM("ComTest.Probe");

echo "-- strings round trip\n";
foreach (["plain", "", "한국어 입문서", "a\0b", "\u{1F600}"] as $text) {
    var_dump($probe->Echo($text) === $text);
}
echo bin2hex($probe->Echo("bad \xFF")), "\n";  // not UTF-8: U+FFFD

echo "-- numbers, booleans, texts converted by the component's declared types\n";
foreach ([[7, 2.5, true], [-2147483648, -0.125, false], ["12", "1.5E+3", "True"],
          [true, 3, 0], [2147483647, 1e300, 1]] as [$number, $real, $flag]) {
    echo $probe->Describe($number, $real, $flag), "\n";
}
var_dump($probe->Twice(21), $probe->Twice("21"));

echo "-- values that do not convert\n";
show_exception(fn() => $probe->Describe(2147483648, 0, false));
show_exception(fn() => $probe->Describe(1, "one", false));
show_exception(fn() => $probe->Echo(null));
show_exception(fn() => $probe->Echo([1, 2]));
show_exception(fn() => $probe->Echo(new stdClass));
show_exception(fn() => $probe->Echo($probe));
show_exception(fn() => $probe->Echo());
show_exception(fn() => $probe->Echo("a", "b"));
show_exception(fn() => $probe->Echo(text: "named"));
?>
--EXPECT--
-- strings round trip
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
62616420efbfbd
-- numbers, booleans, texts converted by the component's declared types
7|2.5|true
-2147483648|-0.125|false
12|1500|true
-1|3|false
2147483647|1e+300|true
int(42)
int(42)
-- values that do not convert
com_exception 0x8002000A `Describe': Parameter 1: Out of present range
com_exception 0x80020005 `Describe': Parameter 2: Type mismatch
com_exception 0x80020005 `Echo': Parameter 1: Type mismatch
com_exception 0x80020005 `Echo': Parameter 1: arrays and objects other than COM cannot be passed
com_exception 0x80020005 `Echo': Parameter 1: arrays and objects other than COM cannot be passed
com_exception 0x80020005 `Echo': Parameter 1: Type mismatch
com_exception 0x8002000E `Echo': Invalid number of parameters
com_exception 0x8002000E `Echo': Invalid number of parameters
com_exception 0x80020007 `Echo': Does not support named arguments
