"""The checking module's JSON report (VELQUOR_CHECK_REPORT), read leniently: keys this version
does not know are kept in .document and otherwise ignored, and keys a newer or older module
leaves out read as None, so that a report from another version of the module still reads."""

import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Union


class ReportError(Exception):
    """A report that cannot be read or is no report: one line naming the file and why."""


@dataclass(frozen=True)
class Breach:
    """One obligation the logger broke: its stable id, how often, at which packet first (the
    last packet placed when it happened, 0 before the first), the first occurrence's message,
    the manual's section that explains it (None from a module that does not say) and whether
    VELQUOR_CHECK_IGNORE named it."""

    id: str
    count: int
    first_packet: int
    message: str
    manual: Optional[str] = None
    ignored: bool = False

    @property
    def line(self) -> str:
        """The line the module wrote on standard error for the first occurrence."""
        line = f"VelquorPlantCheck: {self.id}: {self.message}"
        if self.manual is None:
            return line
        if self.ignored:
            return f"{line} (ignored: VELQUOR_CHECK_IGNORE names it; see {self.manual})"
        return f"{line} (see {self.manual})"


class CheckReport:
    """The report at path, read once, at construction."""

    def __init__(self, path: Union[str, bytes, "os.PathLike[str]"]) -> None:
        self.path = os.fsdecode(path)
        try:
            with open(path, "rb") as file:
                text = file.read()
        except OSError as error:
            raise ReportError(f"cannot read check report {self.path}: {error.strerror}") from None
        try:
            document = json.loads(text)
        except (ValueError, UnicodeDecodeError) as error:
            raise ReportError(f"{self.path}: not JSON: {error}") from None
        if not isinstance(document, dict) or not isinstance(document.get("broken", []), list) \
                or not isinstance(document.get("ignored", []), list):
            raise ReportError(f"{self.path}: not a report of the checking module")
        self.document: Dict[str, Any] = document
        self.packets: Optional[int] = document.get("packets")
        # False while a run the report covers has not ended; None from a module that does not
        # say.
        self.complete: Optional[bool] = document.get("complete")
        self.acknowledgement_ms: Optional[Dict[str, Optional[float]]] = document.get(
            "acknowledgement_ms")
        # Broken, and broken but ignored (VELQUOR_CHECK_IGNORE), which fails nothing.
        self.broken: List[Breach] = self._breaches(document, "broken")
        self.ignored: List[Breach] = self._breaches(document, "ignored")

    def _breaches(self, document: Dict[str, Any], key: str) -> List[Breach]:
        breaches = []
        for entry in document.get(key, []):
            if not isinstance(entry, dict) or not isinstance(entry.get("id"), str):
                raise ReportError(f"{self.path}: {'a broken' if key == 'broken' else 'an ignored'}"
                                  f" entry without an id: {entry!r}")
            breaches.append(Breach(id=entry["id"], count=entry.get("count", 0),
                                   first_packet=entry.get("first_packet", 0),
                                   message=entry.get("message", ""), manual=entry.get("manual"),
                                   ignored=key == "ignored"))
        return breaches

    @property
    def ok(self) -> bool:
        """No obligation broken, and no run left unended."""
        return not self.broken and self.complete is not False

    def __repr__(self) -> str:
        ids = ", ".join(breach.id for breach in self.broken) or "none broken"
        return f"CheckReport({self.path!r}, {self.packets} packets, {ids})"
