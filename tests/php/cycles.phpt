--TEST--
10,000 create/call/free cycles: PHP's memory and the process's stay flat
--EXTENSIONS--
com
--SKIPIF--
<?php
// Under valgrind (run-tests.php -m) PHP's own allocator is off and the process's memory is
// valgrind's: the figures mean nothing there, and valgrind itself checks for leaks.
if (getenv("USE_ZEND_ALLOC") === "0") die("skip memory figures need PHP's own allocator");
?>
--FILE--
<?php
require __DIR__ . "/com_test.inc";

function resident_kb(): int {
    preg_match('/^VmRSS:\s+(\d+) kB/m', file_get_contents("/proc/self/status"), $match);
    return (int)$match[1];
}

// One cycle of each component: created, called (with an [out] variable and a property),
// freed when the function returns.
function cycle(int $i): void {
    $encrypt = new COM("QeloEnc.Encrypt");
    $encrypt->setHashKey = "0123456789ABCDEF";
    $encrypt->DesEncrypt("message $i");
    $probe = new COM("ComTest.Probe");
    $probe->Fill("text $i", $filled);
    $pay = new COM("ORVtx41.ORVtx41");
    $handle = $pay->Initialize("");
    $pay->SetField($handle, "goodname", "한국어 입문서 $i");
    $pay->GetResult($handle, "goodname");
    $pay->Destroy($handle);
}

for ($i = 0; $i < 500; ++$i) cycle($i);  // allocator and caches settle
$resident = resident_kb();
$php = memory_get_usage();
for ($i = 0; $i < 10000; ++$i) cycle($i);
$grownPhp = memory_get_usage() - $php;
$grownKb = resident_kb() - $resident;
var_dump($grownPhp);
// A leaked object, BSTR or transaction per cycle would be well over a megabyte here.
if ($grownKb > 512) echo "resident memory grew by $grownKb kB\n";
echo "done\n";
?>
--EXPECT--
int(0)
done
