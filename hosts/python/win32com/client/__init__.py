"""Dispatch(progid_or_clsid) creates a registered component; its methods and properties are
called by name."""

from _comhost import CDispatch, Dispatch

__all__ = ["CDispatch", "Dispatch"]
