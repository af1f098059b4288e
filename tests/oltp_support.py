"""What the OLTP store tests share: the connect options."""


def options(**changes):
    """The options of OLTPConnectionImpl.connect: the defaults, with `changes`."""
    o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True,
             checkpointThreshold=100, checkpointInterval=31536000)
    o.update(changes)
    return o
