<?php
// php reconcile.php [--older-than SECONDS]: settles the orders that pages left 'pending' (the
// page died between writing the order and learning how its payment ended), from the payment
// module's approval journal (SHOP_JOURNAL: the module's log/ORVpendingcancel.rec, read with
// the sealed segments beside it). Run it from cron after the module's pendingcancel, which
// withdraws every approval whose page is gone.
// An order becomes 'paid' when the journal records its Ack, 'failed' when its payment never
// stood or was withdrawn; it stays 'pending' while the journal has no end for it. Only orders
// older than SECONDS (900 unless given: the Ack limit, its grace and a margin) are looked at.
// Prints one line per order looked at; exits 1 when one stays pending, 2 on a usage error, 3
// when it cannot run (no order book, a journal it cannot read).
declare(strict_types=1);
require __DIR__ . '/shop.php';

if (PHP_SAPI !== 'cli') {
    http_response_code(404);
    exit;
}

// The journal's files in reading order: the sealed segments (<stem>.<YYYYMMDDhhmmss>.rec)
// oldest first, then the current file $path (<stem>.rec) when it is there.
function journal_segments(string $path): array
{
    $stem = basename($path, '.rec');
    $segments = [];
    foreach (scandir(dirname($path)) ?: [] as $name) {
        if (preg_match('/^' . preg_quote($stem, '/') . '\.[0-9]{14}\.rec$/', $name)) {
            $segments[] = dirname($path) . '/' . $name;
        }
    }
    sort($segments, SORT_STRING);
    if (file_exists($path)) $segments[] = $path;
    return $segments;
}

// Where each TID of the journal stands: 'held', 'undelivered', 'acknowledged', 'ended' or
// 'cancelled'. A record whose check fails (cut short by a crash) is skipped.
function journal_standings(string $path): array
{
    $text = '';
    foreach (journal_segments($path) as $segment) {
        $part = @file_get_contents($segment);
        // A segment dropped by recovery while this ran held only finished payments.
        if ($part === false && file_exists($segment)) throw new RuntimeException("cannot read the journal $segment");
        $text .= $part === false ? '' : $part . "\n";
    }
    $standings = [];
    foreach (explode("\n", $text) as $line) {
        if (!preg_match('/^(.*)\t#([0-9a-f]{8})$/s', $line, $m) || hash('fnv1a32', $m[1]) !== $m[2]) continue;
        $fields = explode("\t", $m[1]);
        $tid = rawurldecode(end($fields));
        $word = $fields[0];
        $final = in_array($standings[$tid] ?? '', ['acknowledged', 'ended', 'cancelled'], true);
        if ($word === 'HOLD' && !isset($standings[$tid])) $standings[$tid] = 'held';
        if ($final || !isset($standings[$tid])) continue;
        if ($word === 'ACKED') $standings[$tid] = 'acknowledged';
        elseif ($word === 'ENDED') $standings[$tid] = 'ended';
        elseif ($word === 'PENDING' || $word === 'WITHDRAW') $standings[$tid] = 'undelivered';
        elseif ($word === 'SENT') {
            $standings[$tid] = in_array($fields[2], ['CANCELED', 'NO_SUCH_TRANSACTION'], true) ? 'cancelled' : 'undelivered';
        }
    }
    return $standings;
}

$args = array_slice($argv, 1);
$olderThan = 900;
if ($args === ['--help']) {
    echo "usage: php reconcile.php [--older-than SECONDS]\n";
    exit(0);
}
if ($args) {
    if (count($args) !== 2 || $args[0] !== '--older-than' || !ctype_digit($args[1])) {
        fwrite(STDERR, "usage: php reconcile.php [--older-than SECONDS]\n");
        exit(2);
    }
    $olderThan = (int)$args[1];
}
$standings = journal_standings(required_setting('SHOP_JOURNAL'));
// In a shared order book each server settles the orders whose payments it took: only its own
// journal knows how they ended.
$own = shared_order_book() ? 'AND server = ?' : '';
$query = order_book()->prepare("SELECT * FROM orders WHERE status = 'pending'
                                AND ordered <= " . order_book_seconds_ago() . " $own ORDER BY id");
$query->execute(array_merge([$olderThan], $own === '' ? [] : [required_setting('SHOP_SERVER')]));
$left = 0;
foreach ($query->fetchAll() as $order) {
    $id = (int)$order['id'];
    $tid = (string)$order['tid'];
    $standing = $tid === '' ? 'none' : ($standings[$tid] ?? 'unknown');
    $status = ['none' => 'failed', 'acknowledged' => 'paid', 'ended' => 'failed', 'cancelled' => 'failed'][$standing] ?? null;
    if ($status === null) {
        ++$left;
        echo "order $id TID $tid: still pending, the journal has no end for it ($standing)\n";
        continue;
    }
    set_order_status($id, $status);
    echo "order $id TID ", $tid === '' ? '-' : $tid, ": $status (",
         $standing === 'none' ? 'no payment was approved for it' : "journal: $standing", ")\n";
}
exit($left === 0 ? 0 : 1);
