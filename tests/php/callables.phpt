--TEST--
Methods as callables: Closure::fromCallable, first-class callable syntax, call_user_func and is_callable
--EXTENSIONS--
com
--FILE--
<?php
require __DIR__ . "/com_test.inc";

$probe = new COM("ComTest.Probe");
$other = new COM("ComTest.Probe");

echo "-- each form calls the method of its own object\n";
$closures = [
    "fromCallable" => Closure::fromCallable([$probe, "Echo"]),
    "first-class" => $probe->Echo(...),
    "dynamic name" => $probe->{"Ec" . "ho"}(...),
];
foreach ($closures as $form => $closure) echo "$form: ", $closure("$form text"), "\n";
echo "call_user_func: ", call_user_func([$probe, "Twice"], 21), "\n";
echo "array_map: ", implode(",", array_map($other->Twice(...), [1, 2, 3])), "\n";

echo "-- a variable still receives an [out] value through a closure\n";
$fill = $probe->Fill(...);
$fill("filled", $filled);
var_dump($filled);

echo "-- a closure outlives its object's variable and the stub of its name\n";
function make_closure(): Closure {
    $local = new COM("ComTest.Probe");
    return $local->{"Echo" . str_repeat("", 1)}(...);
}
$kept = make_closure();
gc_collect_cycles();
echo $kept("still here"), "\n";

echo "-- unknown names are callable, and fail when called\n";
var_dump(is_callable([$probe, "Nope"]), method_exists($probe, "Nope"));
show_exception(fn () => Closure::fromCallable([$probe, "Nope"])());
show_exception(fn () => $probe->Nope(...)());

echo "-- 10,000 closures made and dropped: PHP's memory stays flat\n";
for ($i = 0; $i < 1000; ++$i) Closure::fromCallable([$probe, "Echo"]);
$before = memory_get_usage();
for ($i = 0; $i < 10000; ++$i) {
    Closure::fromCallable([$probe, "Echo"]);
    $probe->Twice(...);
}
var_dump(memory_get_usage() - $before);
?>
--EXPECT--
-- each form calls the method of its own object
fromCallable: fromCallable text
first-class: first-class text
dynamic name: dynamic name text
call_user_func: 42
array_map: 2,4,6
-- a variable still receives an [out] value through a closure
string(7) "filled!"
-- a closure outlives its object's variable and the stub of its name
still here
-- unknown names are callable, and fail when called
bool(true)
bool(true)
com_exception 0x80020006 Unable to lookup `Nope': Unknown name
com_exception 0x80020006 Unable to lookup `Nope': Unknown name
-- 10,000 closures made and dropped: PHP's memory stays flat
int(0)
