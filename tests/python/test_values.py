"""Values, properties and failures through win32com.client, against the test class
ComTest.Probe (Echo: the text; Twice: 2 * an int; Describe: "int|real|flag"; Fill: text + "!"
into an [out] VARIANT; Key: a string property; Fail: E_FAIL with error info)."""

import pytest
import pywintypes
from win32com.client import Dispatch

from conftest import built, register

DISP_E_EXCEPTION = -2147352567
DISP_E_TYPEMISMATCH = -2147352571
DISP_E_BADPARAMCOUNT = -2147352562
DISP_E_OVERFLOW = -2147352566
DISP_E_NONAMEDARGS = -2147352569
E_FAIL = -2147467259
CO_E_CLASSSTRING = -2147221005
PROBE_CLSID = "{8EEBE4C0-7786-40C3-A173-F12DE356AB5A}"


@pytest.fixture
def probe(site):
    return Dispatch("ComTest.Probe")


@pytest.mark.parametrize("text", ["", "plain", "한국어 입문서 10,000원", "nul\0inside", "\U0001F600"])
def test_text_round_trip(probe, text):
    assert probe.Echo(text) == text


@pytest.mark.parametrize("call, expected", [
    (("Twice", 21), 42),
    (("Twice", -(2**30)), -(2**31)),
    (("Twice", "21"), 42),                 # text converted as a script host converts it
    (("Twice", True), -2),                 # True is -1 to a component
    (("Describe", 7, 2.5, False), "7|2.5|false"),
    (("Describe", 7, 1e20, 1), "7|1e+20|true"),
])
def test_numbers_and_flags(probe, call, expected):
    name, *args = call
    assert getattr(probe, name)(*args) == expected


def test_values_that_cannot_go(probe):
    # A number a double would round must not reach a component changed.
    with pytest.raises(OverflowError):
        probe.Echo(2**53 + 1)
    assert probe.Echo(2**53) == "9.007199254740992E+15"  # VT_R8, exact
    for value in ([1], {"a": 1}, b"bytes", object()):
        with pytest.raises(TypeError):
            probe.Echo(value)


def test_results_keep_their_python_types(site):
    pay = Dispatch("ORVtx41.ORVtx41")
    handle = pay.Initialize("")
    assert type(handle) is int and type(pay.GetIpAddr()) is str
    assert pay.GetResult(handle, "nosuchfield") == ""
    pay.Destroy(handle)


def test_properties_by_attribute(probe):
    probe.Key = "first"
    assert probe.Key == "first"
    probe.KEY = "case-blind"
    assert probe.key == "case-blind"
    probe.Key = 5                          # S_FALSE: refused without an exception
    assert probe.Key == "case-blind"
    encrypt = Dispatch("QeloEnc.Encrypt")
    encrypt.setHashKey = "0123456789ABCDEF"
    assert encrypt.getHashKey == "0123456789ABCDEF"
    assert encrypt.DesEncrypt("x") == "AHZ3lH1tG4Y="


def test_names_the_object_lacks(probe):
    assert not hasattr(probe, "Nope")
    assert getattr(probe, "Echo\0x", "absent") == "absent"
    with pytest.raises(AttributeError, match=r"ComTest\.Probe\.Nope"):
        probe.Nope = 1
    with pytest.raises(AttributeError):
        del probe.Key
    assert callable(probe.echo) and probe.echo("x") == "x"
    assert callable(probe.Fail)  # a method without arguments is not called by reading it


def test_objects_pass_and_compare(probe):
    same = Dispatch(probe)
    assert same is probe and Dispatch(PROBE_CLSID) != probe
    probe.Key = Dispatch("QeloEnc.Encrypt")  # an object is no string: refused, no exception
    assert probe.Key is None
    assert len({probe, Dispatch(probe)}) == 1


@pytest.mark.parametrize("call, hresult, excepinfo, argerror", [
    (lambda p: p.Fail(), DISP_E_EXCEPTION, (0, "Probe", "probe failed", None, 0, E_FAIL), None),
    (lambda p: p.Echo(), DISP_E_BADPARAMCOUNT, None, None),
    (lambda p: p.Echo("a", "b"), DISP_E_BADPARAMCOUNT, None, None),
    (lambda p: p.Twice("twenty"), DISP_E_TYPEMISMATCH, None, 0),
    (lambda p: p.Describe(1, 0.0, None), DISP_E_TYPEMISMATCH, None, 2),
    (lambda p: p.Describe(2**40, 0.0, True), DISP_E_OVERFLOW, None, 0),
    (lambda p: p.Echo(text="a"), DISP_E_NONAMEDARGS, None, None),
    (lambda p: Dispatch("No.Such.Class"), CO_E_CLASSSTRING, None, None),
    (lambda p: Dispatch("ComTest.Probe\0x"), CO_E_CLASSSTRING, None, None),
])
def test_failures_raise_com_error(probe, call, hresult, excepinfo, argerror):
    with pytest.raises(pywintypes.com_error) as failure:
        call(probe)
    error = failure.value
    assert (error.hresult, error.excepinfo, error.argerror) == (hresult, excepinfo, argerror)
    assert error.args[:3] == (hresult, error.strerror, excepinfo) and error.strerror


def test_store_is_the_system_wide_one_unless_named(site, tmp_path):
    """Without COM_REGISTRY_FILE a script creates from /etc/com/registry.reg, never from the
    per-user store of whichever account runs it."""
    register(str(tmp_path / ".local" / "share" / "com" / "registry.reg"), [built("PROBE")])
    script = tmp_path / "create.py"
    script.write_text("import pywintypes\nfrom win32com.client import Dispatch\n"
                      "try:\n    Dispatch('ComTest.Probe')\n"
                      "except pywintypes.com_error as error:\n    print(error.hresult)\n")
    child = site.run_script(str(script), env={"HOME": str(tmp_path), "COM_REGISTRY_FILE": ""})
    assert child.stdout == f"{CO_E_CLASSSTRING}\n", child.stderr
