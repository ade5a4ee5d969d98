"""Monthly fee: keeps the card number encrypted, pays, and tells the member by SMS."""
import pywintypes
from win32com.client import Dispatch

MID, PGID, KEY_PHRASE = "pyshop0001", "PYPG000001", "python key phrase"

enc = Dispatch("QeloEnc.Encrypt")
enc.setHashKey = "0123456789ABCDEF"
print("card on file:", enc.DesEncrypt("4111111111111111"))

pay = Dispatch("ORVtx41.ORVtx41")
h = pay.Initialize("")
pay.SetActionType(h, "formpay")
for name, value in [("mid", MID), ("pgid", PGID), ("admin", KEY_PHRASE),
                    ("uip", "127.0.0.1"), ("url", "http://127.0.0.1/"), ("price", "12000"),
                    ("currency", "WON"), ("paymethod", "Card"), ("goodname", "월 회비"),
                    ("buyername", "홍길동"), ("buyertel", "010-1234-5678"),
                    ("buyeremail", "member@example.com"), ("cardnumber", "4111111111111111"),
                    ("cardexpy", "30"), ("cardexpm", "12"), ("cardquota", "00"),
                    ("quotainterest", "0"), ("authentification", "01")]:
    pay.SetField(h, name, value)
pay.StartAction(h)
if pay.GetResult(h, "resultcode") == "00" and pay.Ack(h) == "SUCCESS":
    print("paid:", pay.GetResult(h, "tid"))
else:
    print("not paid:", pay.GetResult(h, "resultmsg"))
pay.Destroy(h)

sms = Dispatch("TextwellCOM.Textwell")
sms.OpenConnection("monthly", "", "secret")
message_id = sms.SendMessage("0212345678", "01012345678", "월 회비가 결제되었습니다", "", 30)
print("sms:", message_id or "not sent")
sms.ShutdownConnection()

try:
    pay.GetResult("no handle", "tid")
except pywintypes.com_error as error:
    hr, message, excepinfo, argument = error.args
    print("refused: %s (0x%08X), argument %d" % (message, hr & 0xFFFFFFFF, argument))
