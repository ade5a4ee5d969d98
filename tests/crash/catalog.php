<?php
// The kill test's catalogue: one item at each price it pays.
return [
    'p1000' => ['name' => '제주 녹차 세트', 'price' => 1000, 'about' => '가격 1000원'],
    'p9002' => ['name' => '확인 오류 상품', 'price' => 9002, 'about' => 'Ack 응답이 틀립니다'],
];
