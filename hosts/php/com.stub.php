<?php

/**
 * What pages see of the extension; com_arginfo.h is generated from it with PHP's gen_stub.php
 * (generate_arginfo.sh).
 *
 * @generate-class-entries
 */

/**
 * @var int
 * @cvalue phpcom::kCpAcp
 */
const CP_ACP = UNKNOWN;
/**
 * @var int
 * @cvalue phpcom::kCpUtf8
 */
const CP_UTF8 = UNKNOWN;

/** @not-serializable */
class COM
{
    public function __construct(string $module_name, mixed $server_name = null, int $codepage = CP_ACP, string $typelib = "") {}
}

final class com_exception extends Exception
{
}
