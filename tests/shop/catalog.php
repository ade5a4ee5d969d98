<?php
// The shop's goods and one more, at the amount the test gateway declines.
return (require __DIR__ . '/../../examples/shop/catalog.php') + [
    'decline' => ['name' => '거절 시험 상품', 'price' => 9001,
                  'about' => '이 금액의 결제는 시험 결제 서버가 거절합니다.'],
];
