"""JSON that arrives from outside: MCP messages, enrollment requests and web
requests.

Python's parser recurses once per nested array or object, so a line of a few
thousand "[" ends in RecursionError, which no handler of malformed input
expects and which would end the service with a traceback. Here it is one more
malformed document.
"""

from __future__ import annotations

import json
from typing import Any


def loads(document: bytes | str, **options: Any) -> Any:
    """`json.loads`, but every document it cannot take raises ValueError."""
    try:
        return json.loads(document, **options)
    except RecursionError:
        raise ValueError("the JSON document is nested too deeply") from None
