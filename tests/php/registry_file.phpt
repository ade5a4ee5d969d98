--TEST--
com.registry_file: the registry store that pages create from, with a system-wide default; neither the environment nor a page's putenv moves it
--EXTENSIONS--
com
--FILE--
<?php
// A PHP of its own for each case, with the extension and what the case gives it.
function run(array $ini, ?string $environment, string $code): string {
    $command = [PHP_BINARY, "-n", "-d", "extension=" . getenv("PHPT_EXTENSION")];
    foreach ($ini as $setting) array_push($command, "-d", $setting);
    array_push($command, "-r", $code);
    $env = ["PATH" => getenv("PATH")];
    if ($environment !== null) $env["COM_REGISTRY_FILE"] = $environment;
    $process = proc_open($command, [1 => ["pipe", "w"], 2 => ["pipe", "w"]], $pipes, null, $env);
    $output = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    proc_close($process);
    return trim($output);
}

$store = getenv("COM_REGISTRY_FILE");
$where = 'echo "[", ini_get("com.registry_file"), "] [", getenv("COM_REGISTRY_FILE"), "]";';
$create = 'try { echo (new COM("ComTest.Probe"))->Echo("created"); }
           catch (com_exception $e) { echo $e->getMessage(); }';

echo "-- where the store is\n";
echo run([], null, $where), "\n";
echo run([], "/from/environment.reg", $where), "\n";
echo run(["com.registry_file="], "/from/environment.reg", $where), "\n";
echo run(["com.registry_file="], null, $where), "\n";

echo "-- the setting decides, not the environment\n";
echo run(["com.registry_file=$store"], "/nowhere/registry.reg", $create), "\n";
echo str_replace($store, "STORE", run(["com.registry_file=/nowhere/registry.reg"], $store, $create)), "\n";
echo run(["com.registry_file="], $store, $create), "\n";

echo "-- nor a page's putenv\n";
foreach (["COM_REGISTRY_FILE=$store", "HOME=" . dirname($store)] as $assignment) {
    echo run(["com.registry_file=/nowhere/registry.reg"], null,
             'putenv(' . var_export($assignment, true) . ');' . $create), "\n";
}
echo run(["com.registry_file=$store"], null, 'putenv("COM_REGISTRY_FILE=/nowhere/registry.reg");' . $create), "\n";

echo "-- pages cannot move it\n";
var_dump(ini_set("com.registry_file", "/tmp/elsewhere.reg"), ini_get("com.registry_file") === $store);
?>
--EXPECT--
-- where the store is
[/etc/com/registry.reg] []
[/etc/com/registry.reg] [/from/environment.reg]
[] [/from/environment.reg]
[] []
-- the setting decides, not the environment
created
Failed to create COM object `ComTest.Probe': Invalid class string (registry store /nowhere/registry.reg)
Failed to create COM object `ComTest.Probe': Invalid class string (registry store /etc/com/registry.reg)
-- nor a page's putenv
Failed to create COM object `ComTest.Probe': Invalid class string (registry store /nowhere/registry.reg)
Failed to create COM object `ComTest.Probe': Invalid class string (registry store /nowhere/registry.reg)
created
-- pages cannot move it
bool(false)
bool(true)
