; Built-in plant list of this build: one invented demonstration plant whose
; servers run on this computer (127.0.0.1), so a fresh start contacts no other
; address. Deployments ship their own list in the same format.
ActiveFactory=DemoPlant
ActiveServer=DemoServer1
Version=01.06.2024 12:00:00

DemoPlant
	caption=Демонстраційний завод
	InternetIPfix=0
	website=127.0.0.1
	language=uk
	ShiftCount=2
	ShiftStart=08:00
	ShiftLength=12

		DemoServer1
			caption=Демо-сервер 1 (основний)
			ip_plc=127.0.0.1
			ip_pc=127.0.0.1
			port_db=3050
			port_db_ext=3050
			port_http=8080
			port_http_ext=8080
			website=127.0.0.1
			InternetIPfix=0

				ScadaRuntime
					caption=Мнемосхема цеху
					url=/Common/Demo/ScadaRuntime
					icon=mnemo
					srv=127.0.0.1
					srv_sql=127.0.0.1:3050
					port=8080
					port_ext=8080
					reports=/Common/Demo/Reports/
					href=/Common/Demo/ScadaRuntime?mnemo=Main
					href_remote=/Common/Demo/ScadaRuntime?mnemo=Main
					hrefparams=mnemo=Main
					hrefparams_remote=mnemo=Main

				Torvasso
					caption=Перелік серверів
					url=/Common/Demo/Torvasso
					icon=list

		DemoServer2
			caption=Демо-сервер 2 (резервний)
			ip_plc=127.0.0.1
			ip_pc=127.0.0.1
			port_db=3051
			port_db_ext=3051
			port_http=8081
			port_http_ext=8081
			website=127.0.0.1
			InternetIPfix=0

				ScadaRuntime
					caption=Мнемосхема цеху
					url=/Common/Demo/ScadaRuntime
					icon=mnemo
					srv=127.0.0.1
					srv_sql=127.0.0.1:3051
					port=8081
					port_ext=8081
					href=/Common/Demo/ScadaRuntime?mnemo=Main
					hrefparams=mnemo=Main
;break
