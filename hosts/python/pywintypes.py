"""What scripts catch when a COM call fails."""


class com_error(Exception):
    """A failing HRESULT: hresult (a signed int), strerror (its text), excepinfo (wCode, source,
    description, help file, help context, scode) when the component raised it, else None, and
    argerror (the position of the argument at fault) or None."""

    def __init__(self, hresult, strerror, excepinfo=None, argerror=None):
        super().__init__(hresult, strerror, excepinfo, argerror)
        self.hresult = hresult
        self.strerror = strerror
        self.excepinfo = excepinfo
        self.argerror = argerror
