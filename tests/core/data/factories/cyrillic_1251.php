; Two plants with Cyrillic names and captions, stored as windows-1251 bytes
ActiveFactory=Північний
ActiveServer=Сервер-1
Version=15.03.2024 08:30:00

Південний
	caption=Південний завод
	InternetIPfix=1
	website=PIVDEN.EXAMPLE

		Головний
			caption=Головний сервер
			ip_pc=10.0.0.5
			port_http=80

				Оператор
					caption=Робоче місце оператора

Північний
	caption=Північний завод №2
	InternetIPfix=0
	Зміна=08:00

		Сервер-1
			caption=Сервер цеху «Ливарний»
			ip_pc=192.168.10.2
			port_http=8080
			website=Pivnich.Example
			port_http_ext=18080

				ОПЕРАТОР
					caption=Мнемосхема
					hrefparams=mnemo=Ливарний&shift=1
