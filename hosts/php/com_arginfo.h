/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: bfb8524635a2c52bff31e9a99d92568010305b2b */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_COM___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, module_name, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, server_name, IS_MIXED, 0, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, codepage, IS_LONG, 0, "CP_ACP")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, typelib, IS_STRING, 0, "\"\"")
ZEND_END_ARG_INFO()


ZEND_METHOD(COM, __construct);


/* COM's method table: its one public constructor, described by the arginfo above, then the
   terminating entry. */
static const zend_function_entry class_COM_methods[] = {
	ZEND_ME(COM, __construct, arginfo_class_COM___construct, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


/* Holds only the terminator, so com_exception adds no methods to its parent's. */
static const zend_function_entry class_com_exception_methods[] = {
	ZEND_FE_END
};

static void register_com_symbols(int module_number)
{
	/* Persistent constants whose values come from phpcom. */
	REGISTER_LONG_CONSTANT("CP_ACP", phpcom::kCpAcp, CONST_PERSISTENT);
	REGISTER_LONG_CONSTANT("CP_UTF8", phpcom::kCpUtf8, CONST_PERSISTENT);
}

static zend_class_entry *register_class_COM(void)
{
	zend_class_entry ce, *class_entry;

	INIT_CLASS_ENTRY(ce, "COM", class_COM_methods);
	/* A NULL parent gives COM no base class; the flag below forbids serializing its objects. */
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	class_entry->ce_flags |= ZEND_ACC_NOT_SERIALIZABLE;

	return class_entry;
}

static zend_class_entry *register_class_com_exception(zend_class_entry *class_entry_Exception)
{
	zend_class_entry ce, *class_entry;

	INIT_CLASS_ENTRY(ce, "com_exception", class_com_exception_methods);
	/* The caller supplies the parent class entry; the final flag then forbids subclasses. */
	class_entry = zend_register_internal_class_ex(&ce, class_entry_Exception);
	class_entry->ce_flags |= ZEND_ACC_FINAL;

	return class_entry;
}
