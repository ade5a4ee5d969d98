<?php
// The goods on sale: id => name, price in won, one line of description. A site points
// SHOP_CATALOG at its own file of this shape.
return [
    'tea' => ['name' => '제주 녹차 세트', 'price' => 12000,
              'about' => '제주에서 자란 찻잎 세 가지를 한 상자에 담았습니다.'],
    'book' => ['name' => '한국어 입문서', 'price' => 18500,
               'about' => '처음 배우는 사람을 위한 쉬운 문법과 대화 예문.'],
    'cup' => ['name' => '백자 찻잔', 'price' => 25000,
              'about' => '손으로 빚어 구운 흰 찻잔 한 쌍.'],
    'cloth' => ['name' => '무명 손수건', 'price' => 4500,
                'about' => '삶아 써도 좋은 도톰한 무명.'],
];
