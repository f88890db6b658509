"""The Quendra server side's shared code: the memory store and the services."""

VERSION = "0.2.3"
