"""The server process: its data folder, its services, their supervision and the backup."""


class ServerError(Exception):
    """A failure of the server process or the backup, told to the user as it stands."""


# A service writes this line on its standard output once it is up.
READY_LINE = b"ready\n"
