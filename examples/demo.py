"""A short tour of _korvel: a scheduler, a top-k stream and a heapsort."""
import random

import _korvel


def run_scheduler():
    # Events are (time, sequence, name); the sequence number breaks ties so
    # that names are never compared.
    events = []
    for seq, (time, name) in enumerate([(5.0, "flush"), (1.0, "boot"), (3.0, "tick")]):
        _korvel.heappush(events, (time, seq, name))
    order = []
    while events:
        time, _, name = _korvel.heappop(events)
        order.append(name)
        if name == "tick" and time < 4.0:
            _korvel.heappush(events, (time + 1.5, 99, "tick"))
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
