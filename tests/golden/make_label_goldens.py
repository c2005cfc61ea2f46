#!/usr/bin/env python3
"""Writes the golden label files from the paper forms' line and column
description, independently of the program's own code. Run it from this
folder after a deliberate change of a layout; review the bytes (od -c)."""

CR, LF = b"\r", b"\n"
NO_PHONE = b"000 000-0000"

# Print lines: (line, length, line end).
FED_LINES = [(1, 21, LF * 4 + CR), (5, 33, LF * 2 + CR), (7, 80, LF * 2 + CR),
             (9, 80, LF * 2 + CR), (11, 77, LF * 2 + CR), (13, 75, CR + LF + CR)]
EXP_LINES = [(1, 21, LF * 12 + CR), (13, 28, LF + CR), (14, 41, LF + CR), (15, 80, LF + CR),
             (16, 74, LF + CR), (17, 80, LF + CR), (18, 78, CR + LF + CR)]

# Placed values: (line, first column, last column, source, rule).
# Rules: "" always, "shown" only with the sender details, "phone" blank when never entered.
FED_VALUES = [
    (1, 1, 10, "ctl.prn_10cpi", ""), (1, 12, 21, "ctl.prn_uncomp", ""),
    (5, 6, 16, "snd.account", "shown"), (5, 26, 33, "date", ""),
    (7, 6, 30, "snd.name", ""), (7, 32, 43, "snd.phone", "phone"),
    (7, 47, 64, "rec.name", ""), (7, 69, 80, "rec.phone", "phone"),
    (9, 6, 35, "snd.company", "shown"), (9, 37, 41, "snd.dept", "shown"),
    (9, 47, 71, "rec.company", ""), (9, 76, 80, "rec.dept", ""),
    (11, 6, 35, "snd.street", "shown"), (11, 47, 77, "rec.street", ""),
    (13, 6, 20, "snd.city", "shown"), (13, 27, 28, "snd.state", "shown"),
    (13, 33, 37, "snd.zip", "shown"), (13, 47, 61, "rec.city", ""),
    (13, 66, 67, "rec.state", ""), (13, 71, 75, "rec.zip", ""),
]
EXP_VALUES = [
    (1, 1, 10, "ctl.prn_10cpi", ""), (1, 12, 21, "ctl.prn_uncomp", ""),
    (13, 17, 28, "snd.account", "shown"), (14, 16, 41, "snd.name", ""),
    (15, 12, 41, "snd.company", "shown"), (15, 50, 67, "rec.name", ""),
    (15, 69, 80, "rec.phone", "phone"), (16, 12, 41, "snd.street", "shown"),
    (16, 50, 74, "rec.company", ""), (17, 12, 26, "snd.city", "shown"),
    (17, 29, 30, "snd.state", "shown"), (17, 32, 41, "snd.zip", "shown"),
    (17, 50, 80, "rec.street", ""), (18, 50, 64, "rec.city", ""),
    (18, 69, 70, "rec.state", ""), (18, 74, 78, "rec.zip", ""),
]

FED = dict(lines=FED_LINES, values=FED_VALUES, form=33, option="fed_sender")
EXP = dict(lines=EXP_LINES, values=EXP_VALUES, form=25, option="exp_sender")

# The test records (code page 437 bytes); tests/labels/label_data.h holds the same.
CTL = {"prn_10cpi": b"\x1bP\x12", "prn_uncomp": b"\x1bF\x1bH\x1b-\x01\x0f\x1bG",
       "fed_sender": b"Yes", "exp_sender": b"Yes"}
FED_SENDER = {"account": b"1234-5678-9", "name": b"J\x81rgen M\x81ller", "phone": b"212 555-0134",
              "company": b"Parcelo Shipping Supplies Inc.", "dept": b"3-FL",
              "street": b"1200 Avenue of the Americas", "city": b"New York", "state": b"NY",
              "zip": b"10036"}
FED_SECOND = {"account": b"9876-5432-1", "name": b"Abigail Archer", "phone": NO_PHONE,
              "company": b"Archer Freight", "dept": b"", "street": b"9 Elm Row",
              "city": b"Boston", "state": b"MA", "zip": b"02108"}
FED_THIRD = {"account": b"5555-4444-3", "name": b"Mona Mills", "phone": b"617 555-0101",
             "company": b"Mills & Sons", "dept": b"7", "street": b"77 Mill Lane",
             "city": b"Lowell", "state": b"MA", "zip": b"01852"}
EXP_SENDER = {"account": b"X123-456-789", "name": b"J\x81rgen M\x81ller",
              "company": b"Parcelo Shipping Supplies Inc.", "street": b"1200 Avenue of the Americas",
              "city": b"New York", "state": b"NY", "zip": b"10036-4003"}
EXP_SECOND = {"account": b"X987-654-321", "name": b"Abigail Archer", "company": b"Archer Freight",
              "street": b"9 Elm Row", "city": b"Boston", "state": b"MA", "zip": b"02108-1234"}
RECIPIENT = {"name": b"Margaret Whitfield", "phone": b"415 555-0199",
             "company": b"Golden Gate Print Works", "dept": b"B12",
             "street": b"455 Market Street, Suite 1900", "city": b"San Francisco", "state": b"CA",
             "zip": b"94105"}
SECOND_RECIPIENT = {"name": b"Bo Li", "phone": NO_PHONE, "company": b"", "dept": b"",
                    "street": b"1 Main St", "city": b"Reno", "state": b"NV", "zip": b"89501"}
DATE = b" 3/07/94"  # 7 March 1994
NO_DATE = b"  /  /  "


def body(form, ctl, snd, rec, date):
    shown = ctl[form["option"]] == b"Yes"
    src = {"date": date}
    src.update({"ctl." + k: v for k, v in ctl.items()})
    src.update({"snd." + k: v for k, v in snd.items()})
    src.update({"rec." + k: v for k, v in rec.items()})
    out = b""
    for number, length, end in form["lines"]:
        line = bytearray(b" " * length)
        for ln, first, last, name, rule in form["values"]:
            if ln != number:
                continue
            width = last - first + 1
            value = src[name]
            if (rule == "shown" and not shown) or (rule == "phone" and value == NO_PHONE):
                value = b""
            assert len(value) <= width, name
            line[first - 1:last] = value.ljust(width)
        out += bytes(line) + end
    return out


def run(form, ctl, senders, rec, date):
    """One label run: first pass, page start, bodies with form breaks,
    closing text, page end."""
    lfs = sum(end.count(LF) for _, _, end in form["lines"])
    out = CR + CR
    count = 0
    for snd in senders:
        if count + lfs > form["form"]:
            out += CR + LF * (form["form"] - count) + CR + CR
            count = 0
        out += body(form, ctl, snd, rec, date)
        count += lfs
    return out + CR + CR + LF * (form["form"] - count) + CR


def aborted_run(form, ctl, snd, rec, date):
    """Ctrl-Esc after the first body: the page end, no closing text."""
    lfs = sum(end.count(LF) for _, _, end in form["lines"])
    return CR + CR + body(form, ctl, snd, rec, date) + CR + LF * (form["form"] - lfs) + CR


def with_ctl(**kw):
    c = dict(CTL)
    c.update({k: v for k, v in kw.items()})
    return c


def never_entered(snd, account):
    s = dict(snd, account=account)
    if "phone" in s:
        s["phone"] = NO_PHONE
    return s


def main():
    r0 = dict(RECIPIENT, phone=NO_PHONE)
    files = {
        "fed_shown.bin": run(FED, CTL, [FED_SENDER], RECIPIENT, DATE),
        "fed_hidden.bin": run(FED, with_ctl(fed_sender=b"No "), [FED_SENDER], RECIPIENT, DATE),
        "fed_never_entered.bin": run(FED, CTL, [never_entered(FED_SENDER, b"0000-0000-0")], r0,
                                     DATE),
        "fed_no_date.bin": run(FED, CTL, [FED_SENDER], RECIPIENT, NO_DATE),
        "fed_empty.bin": run(FED, CTL, [], RECIPIENT, DATE),
        "fed_two_senders.bin": run(FED, CTL, [FED_SECOND, FED_SENDER], RECIPIENT, DATE),
        "fed_three_senders.bin": run(FED, CTL, [FED_SECOND, FED_SENDER, FED_THIRD], RECIPIENT,
                                     DATE),
        "fed_plus_device.bin": b"EARLIER LABELS\r\n" + run(FED, CTL, [FED_SENDER], RECIPIENT, DATE)
        + run(FED, CTL, [FED_SENDER], SECOND_RECIPIENT, DATE),
        "fed_aborted.bin": aborted_run(FED, CTL, FED_SECOND, RECIPIENT, DATE),
        "exp_shown.bin": run(EXP, CTL, [EXP_SENDER], RECIPIENT, DATE),
        "exp_hidden.bin": run(EXP, with_ctl(exp_sender=b"No "), [EXP_SENDER], RECIPIENT, DATE),
        "exp_never_entered.bin": run(EXP, CTL, [never_entered(EXP_SENDER, b"X000-000-000")], r0,
                                     DATE),
        "exp_empty.bin": run(EXP, CTL, [], RECIPIENT, DATE),
        "exp_two_senders.bin": run(EXP, CTL, [EXP_SECOND, EXP_SENDER], RECIPIENT, DATE),
        "exp_aborted.bin": aborted_run(EXP, CTL, EXP_SECOND, RECIPIENT, DATE),
    }
    assert len(files["fed_shown.bin"]) == 411 and len(files["exp_shown.bin"]) == 440
    for name, data in files.items():
        with open(name, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
