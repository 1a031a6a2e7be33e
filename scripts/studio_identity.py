#!/usr/bin/env python3
"""The studio's identity: what a launcher is built with and what every release must match.

A studio keeps one small JSON file (see docs/studio-identity.example.json):

    {
      "launcher_version": "1.4.0",            one to four numbers
      "publisher_name": "Northwind Games",    the code-signing certificate's subject (CN)
      "publisher_key": "RWQ...",              the minisign public key that signs client releases
      "publisher_keys": ["RWQ...", "RWS..."], or: one to three keys the launcher trusts at once
                                              (the key in use first), so that the next key can be
                                              built into a launcher before it signs anything
      "server_base": "https://play.example",  optional: where /api/version and the links are
      "community_link": "https://...",        optional
      "launcher_key": "..."                   optional: passed to the game as -launcherKey=
    }

Options of the release commands override the file's values; what neither gives stays the
demo's (cmake/BuildSettings.cmake). Commands:

    studio_identity.py cmake-args [--identity FILE] [--launcher-version V] [--publisher-name N]
                                  [--publisher-key K] [--server-base U]
        one -D option per line for `cmake --preset ...`
    studio_identity.py get NAME [same options]
        one value (after the defaults)
    studio_identity.py check-client-key PUBLIC_KEY_FILE [same options]
        says that the minisign public key in the file is one of the identity's publisher keys,
        or exits 1 with a text saying which value to change
    studio_identity.py compare-launcher-version VERSION [--new] [same options]
        asks <server_base>/api/version which launcher it announces and warns (on the standard
        error stream, exit code 0) when VERSION is below it, or with --new (a launcher about to
        be published) not above it: players who have the announced launcher would see a
        launcher-update banner they can never clear, since the installer refuses to go back

An identity names its publisher key as "publisher_key" (one key) or "publisher_keys" (a list of
one to three), not both; `get publisher_key` answers the first of the list and
`get publisher_keys` the list separated by blanks. --publisher-key sets a list of one.
"""
import argparse
import ipaddress
import json
import pathlib
import re
import sys
import urllib.error
import urllib.request

REPO_ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_SETTINGS = REPO_ROOT / "cmake" / "BuildSettings.cmake"
PROJECT_LISTS = REPO_ROOT / "CMakeLists.txt"

# Identity key -> the build setting it sets.
SETTINGS = {
    "launcher_version": "TARNOVEK_LAUNCHER_VERSION",
    "publisher_name": "TARNOVEK_PUBLISHER_NAME",
    "publisher_key": "TARNOVEK_PUBLISHER_KEY",
    "publisher_keys": "TARNOVEK_PUBLISHER_KEYS",
    "server_base": "TARNOVEK_SERVER_BASE",
    "community_link": "TARNOVEK_COMMUNITY_LINK",
    "launcher_key": "TARNOVEK_LAUNCHER_KEY",
}
REQUIRED_IN_FILE = ("launcher_version", "publisher_name")
# A launcher trusts at most this many publisher keys at once: the key in use, the next one
# during a change, and one spare.
MAX_PUBLISHER_KEYS = 3
KEY_PATTERN = r"[A-Za-z0-9+/]{54}[A-Za-z0-9+/=]{2}"


class IdentityError(Exception):
    pass


def demo_defaults():
    """The values the build uses when nothing else is given."""
    text = BUILD_SETTINGS.read_text(encoding="utf-8")
    values = {}
    for key, setting in SETTINGS.items():
        match = re.search(r'set\(' + setting + r' "([^"]*)" CACHE', text)
        if match:
            values[key] = match.group(1)
    project = re.search(r"project\([^)]*VERSION\s+([0-9.]+)", PROJECT_LISTS.read_text(encoding="utf-8"))
    if not values.get("launcher_version") and project:
        values["launcher_version"] = project.group(1)
    return values


def check_keys(keys):
    """publisher_keys: a list of one to three different minisign public keys."""
    if not isinstance(keys, list) or not 1 <= len(keys) <= MAX_PUBLISHER_KEYS:
        raise IdentityError(f"publisher_keys must be a list of one to {MAX_PUBLISHER_KEYS} minisign "
                            f"public keys, not {json.dumps(keys)}")
    for key in keys:
        check_value("publisher_key", key)
    if len(set(keys)) != len(keys):
        raise IdentityError("publisher_keys lists a key twice")


def check_value(key, value):
    if key == "publisher_keys":
        check_keys(value)
        return
    if not isinstance(value, str):
        raise IdentityError(f"{key} must be a text, not {json.dumps(value)}")
    if key == "launcher_version" and not re.fullmatch(r"\d+(\.\d+){0,3}", value):
        raise IdentityError(f'launcher_version must be one to four numbers separated by dots, not "{value}"')
    if key == "launcher_version" and any(int(n) > 65535 for n in value.split(".")):
        raise IdentityError(f'launcher_version "{value}": each number must be at most 65535 (Windows version records)')
    if key == "publisher_key":
        if not re.fullmatch(KEY_PATTERN, value):
            raise IdentityError("publisher_key must be a minisign public key: the base64 line of the .pub file "
                                f'(56 characters starting "RW"), not "{value}"')
    if key == "publisher_name" and (not value.strip() or value != value.strip()):
        raise IdentityError(f'publisher_name must be the certificate\'s subject name without blanks around it, not "{value}"')
    if key in ("server_base", "community_link") and not re.fullmatch(r"https?://[^\s]+", value):
        raise IdentityError(f'{key} must be an http or https address, not "{value}"')
    if key == "server_base" and value.endswith("/"):
        raise IdentityError(f'server_base must not end with "/": "{value}"')
    if key == "launcher_key" and (len(value) != 24 or not re.fullmatch(r"[!-~]{24}", value)):
        raise IdentityError("launcher_key must be 24 printable ASCII characters without blanks")


def load(args):
    """The identity: demo defaults, then the file, then the options."""
    values = demo_defaults()
    if args.identity:
        path = pathlib.Path(args.identity)
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except OSError as error:
            raise IdentityError(f"cannot read the identity file {path}: {error.strerror}")
        except json.JSONDecodeError as error:
            raise IdentityError(f"the identity file {path} is not JSON: {error}")
        if not isinstance(data, dict):
            raise IdentityError(f"the identity file {path} must hold one JSON object")
        unknown = sorted(set(data) - set(SETTINGS))
        if unknown:
            raise IdentityError(f"the identity file {path} has unknown keys: {', '.join(unknown)} "
                                f"(known: {', '.join(SETTINGS)})")
        missing = [key for key in REQUIRED_IN_FILE if key not in data]
        if "publisher_key" not in data and "publisher_keys" not in data:
            missing.append("publisher_key (or publisher_keys)")
        if missing:
            raise IdentityError(f"the identity file {path} lacks {', '.join(missing)}")
        if "publisher_key" in data and "publisher_keys" in data:
            raise IdentityError(f"the identity file {path} gives publisher_key and publisher_keys: "
                                "give the list alone (the key in use first)")
        if "publisher_keys" in data:
            check_keys(data["publisher_keys"])
        values.update(data)
        if "publisher_key" in data:
            values["publisher_keys"] = [data["publisher_key"]]
    for key in SETTINGS:
        given = getattr(args, key, None)
        if given is not None:
            values[key] = given
            if key == "publisher_key":
                values["publisher_keys"] = [given]
    if not values.get("publisher_keys"):
        values["publisher_keys"] = [values["publisher_key"]]
    check_keys(values["publisher_keys"])
    # The first key of the list is the one the single-key setting names.
    values["publisher_key"] = values["publisher_keys"][0]
    for key, value in values.items():
        check_value(key, value)
    return values


def setting_text(key, value):
    """A value as its build setting takes it: a list of keys separated by blanks."""
    return " ".join(value) if isinstance(value, list) else value


def public_key_of(path):
    """The base64 key line of a minisign public key file."""
    try:
        lines = pathlib.Path(path).read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise IdentityError(f"cannot read the public key {path}: {error.strerror}")
    keys = [line.strip() for line in lines if line.strip() and not line.startswith("untrusted comment:")]
    if len(keys) != 1:
        raise IdentityError(f"{path} is not a minisign public key file")
    return keys[0]


def version_numbers(version):
    """A launcher version as numbers to compare, missing ones 0 (1.4 is 1.4.0.0)."""
    numbers = [int(n) for n in version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


def plain_http_warning(server_base):
    """The warning for a server base that players would reach over plain HTTP, or None.

    Over http:// anyone on the path reads and changes the version document and the page's links;
    the signed releases still hold, but the announcements do not. The loopback is the one place
    where plain HTTP is fine (a release tried locally)."""
    match = re.fullmatch(r"http://(\[[^\]]*\]|[^/:?#]*)(.*)", server_base, re.IGNORECASE)
    if not match:
        return None
    host = match.group(1).strip("[]").lower()
    if host == "localhost" or host.endswith(".localhost"):
        return None
    try:
        if ipaddress.ip_address(host).is_loopback:
            return None
    except ValueError:
        pass
    return (f"server_base {server_base} is plain http:// on a host other than the loopback: "
            "anyone between players and the server can read and change what it announces; "
            "publish over https://")


def announced_launcher(server_base):
    """The launcher version <server_base>/api/version announces: (version or None, None), or
    (None, why it could not be asked)."""
    url = f"{server_base}/api/version"
    try:
        with urllib.request.urlopen(url, timeout=15) as reply:
            document = json.loads(reply.read())
    except (OSError, ValueError) as error:
        return None, f"cannot ask {url} which launcher it announces ({error})"
    member = document.get("launcher") if isinstance(document, dict) else None
    version = member.get("version") if isinstance(member, dict) else None
    if not isinstance(version, str) or not re.fullmatch(r"\d+(\.\d+){0,3}", version):
        return None, None
    return version, None


def launcher_version_warning(version, announced, new):
    """The warning for a launcher `version` against the `announced` one, or None."""
    ours, theirs = version_numbers(version), version_numbers(announced)
    if ours > theirs or (ours == theirs and not new):
        return None
    if ours == theirs:
        return (f"launcher version {version} is the one the server already announces: players who "
                f"have it are never offered this launcher; raise launcher_version above {announced}")
    return (f"launcher version {version} is below {announced}, the one the server announces: "
            f"players who installed {announced} would see a launcher-update banner for {version} "
            f"that they can never clear (the installer refuses to go back); raise launcher_version "
            f"above {announced}")


def add_identity_options(parser):
    parser.add_argument("--identity", help="the studio's identity file (JSON)")
    parser.add_argument("--launcher-version", dest="launcher_version", help="the launcher's version (1.4.0)")
    parser.add_argument("--publisher-name", dest="publisher_name",
                        help="the code-signing certificate's subject name (CN)")
    parser.add_argument("--publisher-key", dest="publisher_key",
                        help="the minisign public key (base64 line) that signs client releases")
    parser.add_argument("--server-base", dest="server_base",
                        help="the game's web server: /api/version and the link row")


def main():
    parser = argparse.ArgumentParser(description="The studio's identity for building and releasing the launcher.")
    sub = parser.add_subparsers(dest="command", required=True)
    cmake = sub.add_parser("cmake-args", help="print the build settings, one -D option per line")
    add_identity_options(cmake)
    get = sub.add_parser("get", help="print one value of the identity")
    get.add_argument("name", choices=sorted(SETTINGS), help="the value to print")
    add_identity_options(get)
    check = sub.add_parser("check-client-key",
                           help="check that a minisign public key file is the identity's publisher key")
    check.add_argument("public_key_file", help="the .pub file of the key that signs client releases")
    add_identity_options(check)
    compare = sub.add_parser("compare-launcher-version",
                             help="warn when a launcher version is below the one the server announces")
    compare.add_argument("version", help="the launcher version to publish or announce")
    compare.add_argument("--new", action="store_true",
                         help="a launcher about to be published: warn unless it is above the announced one")
    add_identity_options(compare)
    args = parser.parse_args()
    try:
        values = load(args)
        if args.command == "cmake-args":
            for key, setting in SETTINGS.items():
                print(f"-D{setting}={setting_text(key, values[key])}")
            if args.identity and "launcher_key" not in json.loads(
                    pathlib.Path(args.identity).read_text(encoding="utf-8")):
                print(f"studio identity: warning: {args.identity} has no launcher_key: the launcher "
                      "hands the game the demo's key (-launcherKey=); set \"launcher_key\" to the "
                      "studio's 24 characters", file=sys.stderr)
            warning = plain_http_warning(values["server_base"])
            if warning:
                print(f"studio identity: warning: {warning}", file=sys.stderr)
        elif args.command == "get":
            print(setting_text(args.name, values[args.name]))
        elif args.command == "check-client-key":
            key = public_key_of(args.public_key_file)
            keys = values["publisher_keys"]
            if key in keys:
                print(f"the client key {args.public_key_file} is the identity's publisher key"
                      if len(keys) == 1 else
                      f"the client key {args.public_key_file} is one of the identity's publisher keys")
                return 0
            if len(keys) == 1:
                raise IdentityError(
                    f"the client key {args.public_key_file} is not the launcher's publisher key: set "
                    f'"publisher_key" of the identity to {key} (and ship a launcher built with it), '
                    f"or sign the client with the key whose public half is {keys[0]}")
            raise IdentityError(
                f"the client key {args.public_key_file} is none of the launcher's publisher keys: "
                f'add {key} to "publisher_keys" of the identity (and ship a launcher built with '
                f"it), or sign the client with one of the keys whose public halves are "
                f"{', '.join(keys)}")
        elif args.command == "compare-launcher-version":
            check_value("launcher_version", args.version)
            announced, trouble = announced_launcher(values["server_base"])
            warning = announced and launcher_version_warning(args.version, announced, args.new)
            if trouble:
                print(f"studio identity: note: {trouble}; the launcher version is not compared",
                      file=sys.stderr)
            elif warning:
                print(f"studio identity: warning: {warning}", file=sys.stderr)
    except IdentityError as error:
        print(f"studio identity: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
