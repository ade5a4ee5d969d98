<?php
// The merchant's login, for the order list and cancellations. Repeated failures lock the name
// and the address for a while (see claim_login_attempt); the page says for how long.
declare(strict_types=1);
require __DIR__ . '/shop.php';

start_session();
$error = null;
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $name = is_string($_POST['name'] ?? null) ? $_POST['name'] : '';
    $password = is_string($_POST['password'] ?? null) ? $_POST['password'] : '';
    if (has_csrf_token($_POST) && log_in($name, $password)) {
        header('Location: orders.php', true, 303);
        exit;
    }
    $wait = login_wait(login_subjects($name));
    if ($wait > 0) {
        http_response_code(429);
        header('Retry-After: ' . $wait);
        $error = '로그인에 여러 번 실패해 잠시 막혔습니다. <span id="wait">' . $wait . '</span>초 뒤에 다시 시도해 주세요.';
    } else {
        http_response_code(401);
        $error = '아이디나 비밀번호가 맞지 않습니다.';
    }
}
page_start('상점 관리자 로그인');
if ($error !== null) echo '<ul class="errors"><li id="login-error">', $error, '</li></ul>';
echo '<form class="payment panel" method="post" action="login.php">
<input type="hidden" name="csrf" value="', h(csrf_token()), '">
<label>아이디 <input name="name" required autocomplete="username"></label>
<label>비밀번호 <input name="password" type="password" required autocomplete="current-password"></label>
<button type="submit" id="login">로그인</button>
</form>';
page_end();
