--TEST--
[out] parameters: a variable receives what the component writes; [in] variables stay as they were
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";
$probe = new COM("ComTest.Probe");

echo "-- a variable in an [out] place receives the value\n";
var_dump($probe->Fill("new", $undefined), $undefined);
$old = 12345;
$probe->Fill("text", $old);
var_dump($old);
$row = ["k" => 1];
$probe->Fill("element", $row["k"]);
$object = new stdClass;
$probe->Fill("property", $object->p);
var_dump($row["k"], $object->p);
$probe->Fill("literal", "not a variable");  // nothing to write into, and no failure

echo "-- a typed property refuses what does not fit\n";
class Order { public int $count = 0; }
$order = new Order;
try {
    $probe->Fill("x", $order->count);
} catch (TypeError $e) {
    echo get_class($e), "\n";
}
var_dump($order->count);

echo "-- [in] variables are left untouched, bytes and types alike\n";
$raw = "raw \xFF\xFE bytes";
$probe->Echo($raw);
var_dump(bin2hex($raw));
$handle = 21;
var_dump($probe->Twice($handle), $handle);
$text = "21";
$probe->Twice($text);
var_dump($text);
?>
--EXPECT--
-- a variable in an [out] place receives the value
NULL
string(4) "new!"
string(5) "text!"
string(8) "element!"
string(9) "property!"
-- a typed property refuses what does not fit
TypeError
int(0)
-- [in] variables are left untouched, bytes and types alike
string(24) "72617720fffe206279746573"
int(42)
int(21)
string(2) "21"
