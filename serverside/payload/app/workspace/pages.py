"""The Workspace's HTML. Every text that comes from the store or the request
is escaped here, in one place, before it reaches a page."""

from __future__ import annotations

from html import escape
from typing import Iterable, Sequence

from app.memory_store import Memory

# Page key, label; the app's page picker shows them in this order.
NAVIGATION = (("graph", "Skyloom"), ("memories", "Memories"), ("ask", "Ask"), ("setup", "Setup"))

_STYLE = """
body{font:15px/1.5 -apple-system,system-ui,sans-serif;margin:0;color:#1d2a2e;background:#f6f8f8}
nav{display:flex;gap:4px;padding:10px 24px;background:#0f4c4c}
nav a{color:#d8efef;text-decoration:none;padding:6px 12px;border-radius:8px}
nav a[aria-current=page]{background:#1f7a7a;color:#fff}
main{max-width:900px;margin:0 auto;padding:8px 24px 40px}
article,section{background:#fff;border-radius:12px;padding:12px 16px;margin:12px 0;box-shadow:0 1px 2px #0001}
.content{white-space:pre-wrap;margin:4px 0 0}
.meta{color:#5c6b70;font-size:13px}
.tag{display:inline-block;background:#e1f1f1;border-radius:6px;padding:0 6px;margin-right:4px}
.notice{color:#8a4b00}
dt{font-weight:600;margin-top:10px}dd{margin:2px 0 0}
input[type=search]{width:70%;padding:6px;font:inherit}button{font:inherit;padding:6px 14px}
"""


def document(key: str, title: str, body: str) -> str:
    links = "".join(
        f'<a href="/{page}"{" aria-current=page" if page == key else ""}>{escape(label)}</a>'
        for page, label in NAVIGATION
    )
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"<title>{escape(title)} · Quendra</title><style>{_STYLE}</style></head>"
        f'<body><nav aria-label="Workspace">{links}</nav><main><h1>{escape(title)}</h1>{body}</main></body></html>\n'
    )


def graph_page(memories: Sequence[Memory]) -> str:
    """Skyloom: the memories clustered by their tags; a memory with several
    tags links their clusters."""
    if not memories:
        return document("graph", "Skyloom", _empty())
    clusters: dict[str, list[Memory]] = {}
    untagged = []
    for memory in memories:
        for tag in memory.tags:
            clusters.setdefault(tag, []).append(memory)
        if not memory.tags:
            untagged.append(memory)
    sections = [
        _cluster(f"#{tag}", clusters[tag]) for tag in sorted(clusters, key=lambda tag: (-len(clusters[tag]), tag.casefold()))
    ]
    if untagged:
        sections.append(_cluster("Untagged", untagged))
    intro = f'<p class="meta">{_count(len(memories))} in {len(clusters)} {"tag" if len(clusters) == 1 else "tags"}.</p>'
    return document("graph", "Skyloom", intro + "".join(sections))


def memories_page(memories: Sequence[Memory]) -> str:
    if not memories:
        return document("memories", "Memories", _empty())
    intro = f'<p class="meta">The {_count(len(memories))} stored most recently, newest first.</p>'
    return document("memories", "Memories", intro + "".join(_article(memory) for memory in memories))


def ask_page(query: str = "", results: Sequence[Memory] | None = None, notice: str | None = None) -> str:
    form = (
        '<form method="post" action="/ask">'
        f'<input type="search" name="q" value="{escape(query)}" placeholder="What do you want to find?" '
        'aria-label="Search the memories" autofocus> <button type="submit">Ask</button></form>'
    )
    parts = [form]
    if notice:
        parts.append(f'<p class="notice">{escape(notice)}</p>')
    if results is not None:
        if results:
            parts.append(f'<p class="meta">{_count(len(results))} found, newest first.</p>')
            parts.extend(_article(memory) for memory in results)
        else:
            parts.append('<p class="meta">No memory matches the question.</p>')
    return document("ask", "Ask", "".join(parts))


def setup_page(facts: Iterable[tuple[str, str]], tools: Iterable[tuple[str, str]]) -> str:
    fact_list = "".join(f"<dt>{escape(name)}</dt><dd>{escape(value)}</dd>" for name, value in facts)
    tool_list = "".join(f"<dt><code>{escape(name)}</code></dt><dd>{escape(text)}</dd>" for name, text in tools)
    body = (
        f"<section><h2>This server</h2><dl>{fact_list}</dl></section>"
        f"<section><h2>Tools for agents</h2><dl>{tool_list}</dl>"
        '<p class="meta">An agent on this Mac starts the memory service with the command that '
        "Copy MCP Command puts on the clipboard; another Mac connects through a client download "
        "made under Clients.</p></section>"
    )
    return document("setup", "Setup", body)


def message_page(title: str, text: str) -> str:
    return document("", title, f'<p class="notice">{escape(text)}</p>')


def _empty() -> str:
    return '<p class="meta">No memories yet. What an agent stores shows here.</p>'


def _cluster(title: str, memories: Sequence[Memory]) -> str:
    items = "".join(f'<li>{escape(_excerpt(memory.content))} <span class="meta">{escape(memory.created_at)}</span></li>'
                    for memory in memories)
    return f"<section><h2>{escape(title)} <span class=meta>({len(memories)})</span></h2><ul>{items}</ul></section>"


def _article(memory: Memory) -> str:
    tags = "".join(f'<span class="tag">{escape(tag)}</span>' for tag in memory.tags)
    return (
        f'<article><div class="meta">{escape(memory.created_at)} {tags}</div>'
        f'<p class="content">{escape(memory.content)}</p></article>'
    )


def _excerpt(text: str, limit: int = 160) -> str:
    line = " ".join(text.split())
    return line if len(line) <= limit else line[: limit - 1] + "…"


def _count(number: int) -> str:
    return "1 memory" if number == 1 else f"{number} memories"
