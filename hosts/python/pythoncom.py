"""What threaded scripts call around their COM work. There are no apartments here: a thread
needs no set-up to create and call components, so these only keep such scripts running."""

from pywintypes import com_error

COINIT_APARTMENTTHREADED = 2
COINIT_MULTITHREADED = 0

__all__ = ["com_error", "CoInitialize", "CoInitializeEx", "CoUninitialize",
           "COINIT_APARTMENTTHREADED", "COINIT_MULTITHREADED"]


def CoInitialize():
    pass


def CoInitializeEx(flags):
    pass


def CoUninitialize():
    pass
