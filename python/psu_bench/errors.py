"""The bench's failures as exceptions, each with the bench's own message."""


class BenchError(Exception):
    """A line the bench refused, or one that failed as it ran; or a unit that ended."""

    def __init__(self, message, line=None):
        super().__init__(message)
        self.message = message
        self.line = line


class CheckFailed(AssertionError):
    """An expect or a wait until of the bench that did not hold."""

    def __init__(self, messages, line=None):
        super().__init__("; ".join(messages) if messages else "a check did not hold")
        self.messages = list(messages)
        self.line = line
