"""A case's verdict: a Failure ends it with its reason."""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)
