"""Services that the server side's command lines and SSH handlers run."""
