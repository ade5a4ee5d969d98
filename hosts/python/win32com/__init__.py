"""COM for Python scripts: win32com.client.Dispatch."""
