"""A short tour of _korvel: a scheduler, a top-k stream and a heapsort."""
import itertools
import random

import _korvel


def run_scheduler():
    # Events are (time, sequence, name). The sequence number, one counter for
    # every push, breaks ties: events due at the same time come out in the
    # order they were pushed, and names are never compared.
    events = []
    sequence = itertools.count()
    for time, name in [(5.0, "flush"), (1.0, "boot"), (3.0, "tick")]:
        _korvel.heappush(events, (time, next(sequence), name))
    order = []
    while events:
        time, _, name = _korvel.heappop(events)
        order.append(name)
        if name == "tick" and time < 4.0:
            _korvel.heappush(events, (time + 1.5, next(sequence), "tick"))
    return order


def top_k(stream, k):
    heap = []
    for value in stream:
        if len(heap) < k:
            _korvel.heappush(heap, value)
        else:
            _korvel.heappushpop(heap, value)
    return sorted(heap, reverse=True)


def heapsort(values):
    heap = list(values)
    _korvel.heapify(heap)
    return [_korvel.heappop(heap) for _ in range(len(heap))]


def main():
    rng = random.Random(2026)
    data = [rng.randrange(1000) for _ in range(20)]
    print("scheduler order:", run_scheduler())
    print("top 3 of", data, "->", top_k(data, 3))
    assert heapsort(data) == sorted(data)
    print("heapsort agrees with sorted():", heapsort(data)[:8], "...")
    print(_korvel.__doc__.splitlines()[0])


if __name__ == "__main__":
    main()
