--TEST--
Code page 949 pages: strings cross in code page 949, by the ini setting or the constructor
--EXTENSIONS--
com
--INI--
com.code_page=949
--FILE--
<?php
// This file is written in code page 949.
$text = "한국어 입문서";
$probe = new COM("ComTest.Probe");
var_dump($probe->Echo($text) === $text, bin2hex($probe->Echo("가")), strlen($text));
$filled = null;
$probe->Fill($text, $filled);
var_dump($filled === "$text!");
echo bin2hex($probe->Echo("\xFF")), "\n";  // not code page 949: it comes back as "?"

echo "-- a UTF-8 object in the same page\n";
$utf8 = new COM("ComTest.Probe", null, CP_UTF8);
echo bin2hex($utf8->Echo("\xEA\xB0\x80")), "\n";

echo "-- the component sees the same text from either page\n";
$encrypt949 = new COM("QeloEnc.Encrypt");
$encryptUtf8 = new COM("QeloEnc.Encrypt", null, 65001);
$encrypt949->setHashKey = "0123456789ABCDEF";
$encryptUtf8->setHashKey = "0123456789ABCDEF";
var_dump($encrypt949->DesEncrypt($text) === $encryptUtf8->DesEncrypt(iconv("CP949", "UTF-8", $text)));

echo "-- a Korean result of the payment module, in code page 949\n";
$pay = new COM("ORVtx41.ORVtx41");
$handle = $pay->Initialize("");
$pay->SetActionType($handle, "securepay");
$pay->SetField($handle, "mid", "phpshop001");
$pay->StartAction($handle);
var_dump($pay->GetResult($handle, "resultmsg") === "[9201][지불실패|키패스워드 항목 누락]");
$pay->Destroy($handle);

echo "-- the setting\n";
var_dump(ini_get("com.code_page"), ini_set("com.code_page", "1252"), ini_get("com.code_page"));
var_dump(ini_set("com.code_page", "65001"));
echo bin2hex((new COM("ComTest.Probe"))->Echo("\xEA\xB0\x80")), "\n";
?>
--EXPECT--
bool(true)
string(4) "b0a1"
int(13)
bool(true)
3f
-- a UTF-8 object in the same page
eab080
-- the component sees the same text from either page
bool(true)
-- a Korean result of the payment module, in code page 949
bool(true)
-- the setting
string(3) "949"
bool(false)
string(3) "949"
string(3) "949"
eab080
