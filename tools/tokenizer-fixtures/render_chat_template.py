#!/usr/bin/python3
"""Reference rendering of a chat template with python3-jinja2, in the environment chat templates
are written for: sandboxed, blocks trimmed and left-stripped, loop controls, tojson without HTML
escaping, and raise_exception.

Reads a JSON list of {"template", "variables"} on stdin and writes a JSON list with, for each
case, {"text": rendered} or {"error": message}.
"""
import json
import sys

from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment


class TemplateRaised(Exception):
    pass


def raise_exception(message):
    raise TemplateRaised(message)


def tojson(value, indent=None, separators=None, sort_keys=False):
    return json.dumps(value, ensure_ascii=False, indent=indent, separators=separators, sort_keys=sort_keys)


def render(case):
    environment = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
    environment.filters["tojson"] = tojson
    environment.globals["raise_exception"] = raise_exception
    try:
        return {"text": environment.from_string(case["template"]).render(**case["variables"])}
    except Exception as error:  # the tests only need to know that the reference refused
        return {"error": type(error).__name__ + ": " + str(error)}


def main():
    cases = json.load(sys.stdin)
    sys.stdout.buffer.write(json.dumps([render(case) for case in cases], ensure_ascii=False).encode("utf-8"))


if __name__ == "__main__":
    main()
