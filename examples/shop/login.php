<?php
// The merchant's login, for the order list and cancellations.
declare(strict_types=1);
require __DIR__ . '/shop.php';

start_session();
$failed = false;
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    if (has_csrf_token($_POST) && log_in((string)($_POST['name'] ?? ''), (string)($_POST['password'] ?? ''))) {
        header('Location: orders.php', true, 303);
        exit;
    }
    $failed = true;
    http_response_code(401);
}
page_start('상점 관리자 로그인');
if ($failed) echo '<ul class="errors"><li>아이디나 비밀번호가 맞지 않습니다.</li></ul>';
echo '<form class="payment panel" method="post" action="login.php">
<input type="hidden" name="csrf" value="', h(csrf_token()), '">
<label>아이디 <input name="name" required autocomplete="username"></label>
<label>비밀번호 <input name="password" type="password" required autocomplete="current-password"></label>
<button type="submit" id="login">로그인</button>
</form>';
page_end();
